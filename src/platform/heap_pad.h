#pragma once

namespace platform {

// Keeps a pad of 4 MiB at the top of the heap (glibc's M_TOP_PAD), once per
// process; later calls do nothing.
//
// Network libraries allocate a block for every batch or packet they receive
// or send (Qt's TLS socket a buffer of the batch's size, libssh2 some 30 KiB
// per packet) and free it soon after. With glibc's default settings the free
// space at the top of the heap goes back to the system as soon as such a
// block is freed, and the next one faults in fresh pages: TLS and SFTP
// downloads spent a fifth to two thirds of their time in page faults. With
// the pad the blocks reuse resident pages. The heap then keeps up to the pad
// of free memory; peak memory does not change.
void KeepHeapPadded();

} // namespace platform
