#pragma once

namespace platform {

// Marks the upper halves of the AVX registers as unused again (VZEROUPPER);
// does nothing on processors without AVX.
//
// Code that uses 256-bit AVX registers and returns without VZEROUPPER leaves
// them "in use", and every SSE instruction after it then waits on their
// upper halves. Qt's repaint of the progress bar is such code here; the
// cipher of an SSH session (OpenSSL's SSE code, called by libssh2 per
// 16-byte block) ran at a third of its speed after each repaint, and a
// shown window's SFTP download took three times the CPU of a hidden one.
// The event-loop pumps of Application and the window's own repaints call
// this before they return to the transfer code.
void ClearUpperVectorState() noexcept;

// Whether the processor tells if the upper halves are in use (XGETBV with
// ECX=1), and whether they are now (false where it cannot tell).
bool UpperVectorStateKnown() noexcept;
bool UpperVectorStateInUse() noexcept;

} // namespace platform
