// Acceptance of the user's sort list, the only text of the user that becomes
// part of an SQL statement: nothing but a list of known columns and
// directions gets through.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "store/tables.h"

// True for a comma-separated list of one or more items, each one of the
// columns fileno, date, no, vpos, user_id, optionally followed by at least
// one blank and asc or desc; blanks (space, tab) may surround each item and
// letter case does not matter.
bool fncSortListAccept(const char* list);

// Each item of an accepted `list` in turn: its column's name (`length`
// bytes, in the case given) and whether it sorts descending.
void fncSortListEach(const char* list, const std::function<void(const char*, std::size_t, bool)>& visit);

// The items of an accepted `list` as the store watches its rows for them
// (fncDbSortRowsBy); the names point into `list`.
std::vector<OrderKeyRecord> fncSortListOrderKeys(const char* list);
