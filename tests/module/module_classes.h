// The class table as the tests see it (from the module's own list).
#pragma once

#include <string>
#include <vector>

#include "module/class_ids.h"

struct TableClass {
    std::wstring name;  // CQnEditCopy
    CLSID clsid;
    int script;
    bool progid;
};

inline const std::vector<TableClass>& TableClasses() {
    static const std::vector<TableClass> v = {
#define QN_TEST_WSTR2(s) L##s
#define QN_TEST_WSTR(s) QN_TEST_WSTR2(s)
#define QN_TEST_CLASS(Name, clsid, script, progid) {L"C" QN_TEST_WSTR(#Name), CLSID_##Name, script, progid != 0},
        QN_ORVANDEL_CLASSES(QN_TEST_CLASS)
#undef QN_TEST_CLASS
    };
    return v;
}
