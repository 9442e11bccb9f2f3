// The host kernel: every interface header.
#pragma once

#include "qn/kernel/command.h"
#include "qn/kernel/kinds.h"
#include "qn/kernel/object.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/database.h"
#include "qn/kernel/operation.h"
#include "qn/kernel/config.h"
#include "qn/kernel/document.h"
#include "qn/kernel/visual.h"
#include "qn/kernel/factory.h"
#include "qn/kernel/walk.h"
#include "qn/kernel/content.h"
