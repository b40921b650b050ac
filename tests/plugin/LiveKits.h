// Counts the kits alive on the heap in the processor tests. Only the processor's hand-over allocates a
// vk::Kit by itself (the one playing, the one waiting to go live, the retired one waiting to be freed, and
// one being built), so the test binary's operator new and delete watch for blocks of that size.
#pragma once

namespace livekits
{

int now();      // kits alive at this moment
int most();     // the most alive at once since the last restart()
void restart(); // starts a new maximum from what is alive now

} // namespace livekits
