// The engine's internal routines in one include, for its tests: the work-area layout, the node
// services, the key search and descent, insertion, stepping and deletion.
#pragma once

#include "btree/deletion.h"
#include "btree/insertion.h"
#include "btree/key_search.h"
#include "btree/node_services.h"
#include "btree/stepping.h"
#include "btree/work_area.h"
