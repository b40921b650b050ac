// What the standalone application adds to JUCE's own: it ends by SIGTERM as JUCE ends it by SIGINT.
#pragma once

namespace vk
{

// From then on, SIGTERM (a session manager's, or `kill`'s) asks the application to quit, as the system does,
// so that it closes cleanly and its instance file goes with it; a second SIGTERM ends it at once. Message
// thread of the standalone application only; later calls do nothing.
void quitOnTerminationSignal();

} // namespace vk
