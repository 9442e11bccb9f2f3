// HRESULTs in qnhost's messages: the code, its name and what it means here.
#pragma once

#include <string>

#include "qn/com.h"

namespace qn::host {

// "0x80004001 E_NOTIMPL: not yet available" for the codes qnhost knows; the code alone
// for the others. E_NOTIMPL from a class's factory marks a class not written yet.
std::string DescribeHresult(HRESULT hr);

}  // namespace qn::host
