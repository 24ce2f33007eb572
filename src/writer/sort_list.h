// Acceptance of the user's sort list, the only text of the user that becomes
// part of an SQL statement: nothing but a list of known columns and
// directions gets through.
#pragma once

// True for a comma-separated list of one or more items, each one of the
// columns fileno, date, no, vpos, user_id, optionally followed by at least
// one blank and asc or desc; blanks (space, tab) may surround each item and
// letter case does not matter.
bool fncSortListAccept(const char* list);
