// The standalone application: JUCE's standalone window and application as they are, with an About entry
// added to the window's Options menu and, on JACK, a MIDI input port. Compiled into the standalone build only.
#include "About.h"
#include "VortakiProcessor.h"

// The headers JUCE's own standalone application includes before its window.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace juce
{
// In the build's patched copy of JUCE's JACK device (juce-patches/jack-midi-input.patch): the events of its
// midi_in port for the frames of the cycle being processed, on JACK's thread; nothing on any other device.
void readJackMidiInput (MidiBuffer& into, int numSamples, size_t room) noexcept;
} // namespace juce

namespace
{

class StandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

private:
    static constexpr int kAbout = 100;

    // The Options button: JUCE's own entries (handled by handleMenuResult), then About.
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));
        m.addSeparator();
        m.addItem (kAbout, "About Vortaki...");
        m.showMenuAsync (juce::PopupMenu::Options(),
                         [window = SafePointer<StandaloneWindow> (this)] (int result)
                         {
                             if (window == nullptr || result == 0)
                                 return;
                             if (result == kAbout)
                                 juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                                                   .withIconType (juce::MessageBoxIconType::InfoIcon)
                                                                   .withTitle ("About Vortaki")
                                                                   .withMessage (vk::aboutText())
                                                                   .withButton ("OK")
                                                                   .withAssociatedComponent (window.getComponent()),
                                                               nullptr);
                             else
                                 window->handleMenuResult (result);
                         });
    }
};

// JUCE's StandaloneFilterApp, with the window above: the same name, version, settings file
// (~/.config/Vortaki.settings) and quitting.
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Beside the MIDI JUCE's players take from ALSA, each at its frame of the cycle.
        VortakiProcessor::setMidiSource (juce::readJackMidiInput);
        mainWindow = std::make_unique<StandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
