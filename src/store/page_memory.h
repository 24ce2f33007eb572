// Where the store's database pages live: in a range of their own, one after
// another, instead of among the C library's other blocks. On the heap every
// split of a b-tree freed two scratch buffers between new pages, and the
// holes those left were too small for a page: a sixteenth of the store was
// memory that nothing used.
#pragma once

// Gives the store library memory methods that take its page-sized blocks
// (a page of `pageSize` bytes and the library's header for it) from the page
// range and everything else from the library's own methods. Runs before the
// library's first use; where no range can be had, nothing changes.
void fncDbUsePageMemory(int pageSize);
