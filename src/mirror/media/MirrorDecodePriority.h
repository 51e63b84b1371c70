#pragma once

namespace tandril::mirror {

// Asks for the calling thread to be scheduled ahead of the machine's ordinary work (round-robin
// real-time scheduling at the lowest real-time level, so that sound servers and the like, higher up,
// still come first): a picture handed in on a loaded machine is then decoded at once instead of
// waiting for its turn behind busy programs. Threads the caller starts afterwards (the decoder's
// slice threads, the converter's) inherit the level. False when the system refuses (no CAP_SYS_NICE
// and no RLIMIT_RTPRIO allowance); the thread then keeps its normal scheduling and decodes as before.
bool raiseDecodingThread();

}  // namespace tandril::mirror
