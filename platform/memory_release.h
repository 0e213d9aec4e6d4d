// Memory that a finished pass freed goes back to the system.
#pragma once

namespace platform {

// Settles how the allocator keeps memory, for the whole process, before a pass starts: every
// buffer of 4 MB or more (file bytes, decoded frames) becomes a mapping of its own that goes
// back to the system when freed, and every thread allocates from the one main heap, the only
// one whose free pages can all be handed back later. By default each worker thread gets a heap
// of its own whose free top nothing can trim once the thread has ended: a window idle after a
// 40-photo run kept 700 MB that way, against 76 MB at start-up. The one heap costs ~3 % more
// CPU time in a pass and lowers its peak (a 40-photo folder: 750-790 MB instead of 1000 MB).
// A lower threshold (256 KB) kept no less and took 12 % more page faults. Calling it again is
// harmless.
void keep_memory_returnable();

// Hands every free page of the heap back to the system; for when a pass, a copy or a preview
// is over and nothing will ask for that memory soon. Costs a few milliseconds.
void return_freed_memory();

} // namespace platform
