#include "Standalone.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vk
{

namespace
{

// The pipe's end the signal handler writes to; set once, before the handler is installed.
std::atomic<int> wakeFd{ -1 };
static_assert (std::atomic<int>::is_always_lock_free);

// A signal handler may do next to nothing: it writes one byte, and the message loop, woken by it, quits.
void onTermination (int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd.load(), &byte, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignal()
{
#if JUCE_LINUX || JUCE_BSD
    // Without a message loop nobody would read the pipe, and SIGTERM would end nothing.
    if (wakeFd.load() >= 0 || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wakeFd.store (fds[1]);
    juce::LinuxEventLoop::registerFdCallback (fds[0],
                                              [] (int fd)
                                              {
                                                  char bytes[16];
                                                  while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                  {
                                                  }
                                                  if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                      app->systemRequestedQuit();
                                              });
    struct sigaction action = {};
    action.sa_handler = onTermination;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction (SIGTERM, &action, nullptr);
#endif
}

} // namespace vk
