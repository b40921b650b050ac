// A small JACK client for the tests that run the plug-in inside a real host: it plays a standard MIDI file into
// a port and records other ports to a WAV file on the same time line, then checks a recording for drum hits.
//
//   vk_jack_probe play MIDI --to PORT --record PORT[,PORT...] --seconds S --out WAV [--wait S]
//   vk_jack_probe hits WAV --at T[,T...] [--on C[,C...]] [--quiet C[,C...]]
//
// play: two clients, a player and a recorder, so that JACK runs them before and after the host in the same cycle
// and a note played at time t sounds at time t of the recording. It waits at most --wait seconds (default 10)
// for the ports to appear. Exit status 3 when JACK reported an xrun while recording (the WAV is written).
// hits: each time of --at must start a hit on the channels of --on (numbered from 1, default all) within a few
// milliseconds, those channels must be silent before the first hit and between the hits once a hit has rung
// out, and the channels of --quiet must stay silent throughout. Exit status 1 with a line for each fault.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr double kSilence = 0.001;       // -60 dBFS: below it a channel counts as silent
// Ten times kSilence, so a sound that crosses the silence threshold but stays faint, say a peak of
// 0.005, is still reported as a missing hit.
constexpr double kLoudEnough = 0.01;     // -40 dBFS: a hit peaks above it
constexpr double kEarly = 0.002;         // a hit may start this much before its time (rounding to frames)
constexpr double kLate = 0.012;          // and this much after it (two periods of 256 frames at 48 kHz, rounded)
constexpr double kRingOut = 0.15;        // after which the probe kit's hits have fallen below kSilence
constexpr size_t kMaxMidiFile = 1 << 20; // far beyond the few notes a test plays
// Bounds what hits reads into memory: 60 s of five float channels at 48 kHz, 57.6 million bytes,
// still fit.
constexpr size_t kMaxWavFile = 64 << 20;

// Cuts a comma-separated option value into its parts and drops empty ones: "1,,3" gives "1" and
// "3", and an empty text gives an empty list.
std::vector<std::string> split (const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size())
    {
        const auto comma = text.find (',', start);
        const auto end = comma == std::string::npos ? text.size() : comma;
        if (end > start)
            parts.push_back (text.substr (start, end - start));
        // After the last part this is size + 1, which ends the loop; a text that ends in a comma
        // gets one more round that adds nothing.
        start = end + 1;
    }
    return parts;
}

// Appends the file's bytes to data, so callers pass an empty string. On failure error holds the
// message, and data may already hold part of the file.
bool readRegularFile (const std::string& path, size_t limit, std::string& data, std::string& error)
{
    // Opened without waiting (a FIFO would block), then looked at through the open descriptor.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return error = path + ": cannot open", false;
    struct stat st
    {
    };
    bool ok = fstat (fd, &st) == 0 && S_ISREG (st.st_mode);
    if (!ok)
        error = path + ": not a regular file";
    else if (static_cast<size_t> (st.st_size) > limit)
        ok = false, error = path + ": too large";
    char buffer[65536];
    // The limit is checked again on the bytes that really arrive, since the file can grow after
    // fstat. Errors leave the loop through ok rather than a return, so that the descriptor is
    // closed on every path.
    while (ok)
    {
        const auto n = ::read (fd, buffer, sizeof buffer);
        if (n < 0)
            ok = false, error = path + ": cannot read";
        else if (n == 0)
            break;
        else if ((data.append (buffer, static_cast<size_t> (n))).size() > limit)
            ok = false, error = path + ": too large";
    }
    ::close (fd);
    return ok;
}

// ---- standard MIDI files ------------------------------------------------------------------------------------

struct MidiEvent
{
    double seconds = 0;
    unsigned char bytes[3]{};
    size_t size = 0;
};

// A cursor over the bytes from begin up to, but not including, end. It keeps a reference, so the
// string must outlive it, and it relies on begin <= end <= data.size(): only pos is checked
// against limit, never against the string. Each read returns false rather than pass the end.
class ByteReader
{
public:
    ByteReader (const std::string& d, size_t begin, size_t end)
        : data (d)
        , pos (begin)
        , limit (end)
    {
    }
    bool done() const { return pos >= limit; }
    bool byte (unsigned& out)
    {
        if (pos >= limit)
            return false;
        out = static_cast<unsigned char> (data[pos++]);
        return true;
    }
    // Reads a big-endian number, as MIDI files store them: the bytes 01 e0 give 480. When the
    // bytes run out, out holds only the part read so far.
    bool number (unsigned bytes, uint32_t& out)
    {
        out = 0;
        for (unsigned i = 0, b = 0; i < bytes; ++i)
        {
            if (!byte (b))
                return false;
            out = (out << 8) | b;
        }
        return true;
    }
    // Each byte adds seven bits, and a set top bit says that another follows: 83 60 gives 3 * 128
    // + 96 = 480. A fourth byte that still announces another makes the number invalid.
    bool variable (uint32_t& out) // at most four bytes, as the file format allows
    {
        out = 0;
        for (int i = 0; i < 4; ++i)
        {
            unsigned b = 0;
            if (!byte (b))
                return false;
            out = (out << 7) | (b & 0x7f);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
    bool skip (uint32_t n)
    {
        // Compared with what is left instead of adding n to pos first, so a huge length from the
        // file cannot wrap around. The subtraction is sound because pos never passes limit.
        if (n > limit - pos)
            return false;
        pos += n;
        return true;
    }

private:
    const std::string& data;
    size_t pos, limit;
};

// Reads the channel events of all tracks into one list in time order. It works in two passes,
// since a tempo event in one track changes the timing of the others: first each event gets its
// absolute tick, then the ticks become seconds along the merged tempo map.
bool readMidiFile (const std::string& path, std::vector<MidiEvent>& events, std::string& error)
{
    std::string data;
    if (!readRegularFile (path, kMaxMidiFile, data, error))
        return false;
    auto bad = [&] (const char* why) { return error = path + ": " + why, false; };
    // Fourteen bytes are the chunk name, its length and the three 16-bit fields, so the header
    // reads below cannot run out and their results need no check.
    if (data.size() < 14 || data.compare (0, 4, "MThd") != 0)
        return bad ("not a standard MIDI file");

    ByteReader header (data, 4, data.size());
    uint32_t headerSize = 0, format = 0, tracks = 0, division = 0;
    header.number (4, headerSize);
    header.number (2, format);
    header.number (2, tracks);
    header.number (2, division);
    // A header longer than six bytes is accepted and its extra bytes are stepped over. Format 2 is
    // refused because its tracks are independent sequences, not parts of one time line. A division
    // of 0 would be a divisor later.
    if (headerSize < 6 || headerSize > data.size() - 8 || format > 1 || division == 0)
        return bad ("unsupported header");

    struct Timed
    {
        uint64_t tick;
        MidiEvent event;
    };
    std::vector<Timed> timed;
    std::vector<std::pair<uint64_t, uint32_t>> tempos; // tick, microseconds per quarter note

    size_t chunk = 8 + headerSize;
    for (uint32_t t = 0; t < tracks; ++t)
    {
        ByteReader head (data, chunk, data.size());
        uint32_t size = 0;
        // The order of the tests matters: only once chunk + 8 is known to fit may the name be
        // compared and the size read, and only then can the last subtraction not wrap below zero.
        if (chunk + 8 > data.size() || data.compare (chunk, 4, "MTrk") != 0 || !head.skip (4) || !head.number (4, size)
            || size > data.size() - chunk - 8)
            return bad ("truncated track");
        // This reader ends with the track, so a damaged event cannot read on into the next one.
        // chunk moves on before the events are parsed, so leaving the loop early at an
        // end-of-track event still finds the next track.
        ByteReader r (data, chunk + 8, chunk + 8 + size);
        chunk += 8 + size;

        // Time and running status start afresh in each track.
        uint64_t tick = 0;
        unsigned status = 0;
        while (!r.done())
        {
            uint32_t delta = 0;
            unsigned first = 0;
            if (!r.variable (delta) || !r.byte (first))
                return bad ("truncated event");
            // Added for every kind of event, including those skipped below, because each delta
            // counts from the event before it, whatever that was.
            tick += delta;
            if (first == 0xff)
            {
                unsigned type = 0;
                uint32_t length = 0;
                if (!r.byte (type) || !r.variable (length))
                    return bad ("truncated meta event");
                // Tempo is the one meta event whose content is used; one with a length other than
                // 3 is stepped over like the rest. A tempo of 0 is ignored, as it would put all
                // later ticks at the same moment.
                if (type == 0x51 && length == 3)
                {
                    uint32_t tempo = 0;
                    r.number (3, tempo);
                    if (tempo > 0)
                        tempos.emplace_back (tick, tempo);
                }
                else if (!r.skip (length))
                    return bad ("truncated meta event");
                if (type == 0x2f)
                    break;
                continue;
            }
            if (first == 0xf0 || first == 0xf7)
            {
                uint32_t length = 0;
                if (!r.variable (length) || !r.skip (length))
                    return bad ("truncated system exclusive event");
                continue;
            }

            MidiEvent e;
            unsigned data1 = 0;
            // With the top bit set, the byte is a new status and its first data byte follows.
            // Otherwise the byte just read is that data byte and the last status applies: after 90
            // 24 64, the bytes 24 00 make a second event, 90 24 00.
            if (first & 0x80)
            {
                status = first;
                if (!r.byte (data1))
                    return bad ("truncated channel event");
            }
            else if (status == 0)
                return bad ("data byte without a status");
            else
                data1 = first; // running status
            const unsigned kind = status & 0xf0;
            e.bytes[0] = static_cast<unsigned char> (status);
            // Data bytes are cut to seven bits, so that none can go out to the port looking like a
            // status byte.
            e.bytes[1] = static_cast<unsigned char> (data1 & 0x7f);
            e.size = 2;
            // Program change and channel pressure carry one data byte, the other channel messages
            // two.
            if (kind != 0xc0 && kind != 0xd0)
            {
                unsigned data2 = 0;
                if (!r.byte (data2))
                    return bad ("truncated channel event");
                e.bytes[2] = static_cast<unsigned char> (data2 & 0x7f);
                e.size = 3;
            }
            timed.push_back ({ tick, e });
        }
    }

    // Stable, so events on the same tick keep their order in the file, such as a note-off ahead of
    // the note-on that strikes the same key again.
    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b) { return a.tick < b.tick; });
    std::stable_sort (tempos.begin(), tempos.end());

    // Ticks to seconds along the tempo map (120 beats per minute until the first tempo event).
    auto secondsAt = [&] (uint64_t tick)
    {
        // A set top bit means time code: the high byte is the negative number of frames per
        // second, the low byte the ticks per frame. For 0xe728 that is 25 * 40 = 1000 ticks per
        // second, so tick 500 is at 0.5 s whatever the tempo events say.
        if (division & 0x8000)
        {
            const int fps = -static_cast<int8_t> (division >> 8);
            const int perFrame = static_cast<int> (division & 0xff);
            return fps > 0 && perFrame > 0 ? static_cast<double> (tick) / (fps * perFrame) : 0.0;
        }
        // Adds up the stretches between tempo changes, each at its own tempo. With 480 ticks per
        // quarter note and a change to 250000 at tick 960, tick 1440 lies at 1.0 + 0.25 = 1.25 s.
        double seconds = 0;
        uint64_t from = 0;
        uint32_t tempo = 500000;
        for (const auto& [at, value] : tempos)
        {
            // Stopping here also keeps from below tick, so the unsigned subtraction after the loop
            // cannot wrap.
            if (at >= tick)
                break;
            seconds += static_cast<double> (at - from) * tempo / 1e6 / division;
            from = at;
            tempo = value;
        }
        return seconds + static_cast<double> (tick - from) * tempo / 1e6 / division;
    };
    for (auto& t : timed)
    {
        t.event.seconds = secondsAt (t.tick);
        // Because timed is sorted, events comes out in ascending time, the order playCycle depends
        // on.
        events.push_back (t.event);
    }
    return true;
}

// ---- WAV files (32-bit float, the recorder's own) -----------------------------------------------------------

void put32 (std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
}
void put16 (std::string& out, uint32_t v)
{
    out.push_back (static_cast<char> (v & 0xff));
    out.push_back (static_cast<char> ((v >> 8) & 0xff));
}
// Reads a little-endian number: 44 ac 00 00 gives 44100. It does not check the range, so the
// caller must know that at + bytes lies within the string.
uint32_t get (const std::string& in, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char> (in[at + static_cast<size_t> (i)]);
    return v;
}

// Builds the whole file in memory with the samples interleaved frame by frame. The channels must
// all have the length of the first, whose size sets the frame count.
bool writeWav (const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t rate)
{
    const auto count = static_cast<uint32_t> (channels.size());
    const auto frames = static_cast<uint32_t> (channels.empty() ? 0 : channels[0].size());
    const uint32_t dataSize = frames * count * 4;
    std::string out;
    out += "RIFF";
    // The RIFF size leaves out its own eight bytes: 4 for WAVE, 24 for the format chunk and 8 for
    // the data header make 36, plus the samples.
    put32 (out, 36 + dataSize);
    out += "WAVEfmt ";
    put32 (out, 16);
    put16 (out, 3); // IEEE float
    put16 (out, count);
    put32 (out, rate);
    put32 (out, rate * count * 4);
    put16 (out, count * 4);
    put16 (out, 32);
    out += "data";
    put32 (out, dataSize);
    for (uint32_t f = 0; f < frames; ++f)
        for (const auto& c : channels)
        {
            uint32_t bits = 0;
            // Copies the bit pattern rather than converting the value, so readWav gets back
            // exactly the sample that was recorded.
            std::memcpy (&bits, &c[f], 4);
            put32 (out, bits);
        }
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (out.data(), static_cast<std::streamsize> (out.size()));
    return file.good();
}

// Walks the chunks until it meets the samples and takes just the layout that writeWav produces.
// Unknown chunks are stepped over.
bool readWav (const std::string& path, std::vector<std::vector<float>>& channels, uint32_t& rate, std::string& error)
{
    std::string in;
    if (!readRegularFile (path, kMaxWavFile, in, error))
        return false;
    if (in.size() < 12 || in.compare (0, 4, "RIFF") != 0 || in.compare (8, 4, "WAVE") != 0)
        return error = path + ": not a WAV file", false;
    uint32_t count = 0, bits = 0, format = 0;
    for (size_t at = 12; at + 8 <= in.size();)
    {
        const uint32_t size = get (in, at + 4, 4);
        // at + 8 <= in.size() holds here, so the subtraction cannot wrap. From here on the chunk
        // is known to lie wholly within the file, which the unchecked get calls need.
        if (size > in.size() - at - 8)
            return error = path + ": truncated chunk", false;
        if (in.compare (at, 4, "fmt ") == 0 && size >= 16)
        {
            format = get (in, at + 8, 2);
            count = get (in, at + 10, 2);
            rate = get (in, at + 12, 4);
            bits = get (in, at + 22, 2);
        }
        else if (in.compare (at, 4, "data") == 0)
        {
            // These are still 0 when no format chunk came before the samples, so such a file is
            // refused here too, ahead of the division by count.
            if (format != 3 || bits != 32 || count == 0 || rate == 0)
                return error = path + ": not a 32-bit float WAV file", false;
            // Rounds down: an incomplete last frame is dropped.
            const size_t frames = size / (4 * count);
            channels.assign (count, std::vector<float> (frames));
            for (size_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < count; ++c)
                {
                    const uint32_t v = get (in, at + 8 + (f * count + c) * 4, 4);
                    std::memcpy (&channels[c][f], &v, 4);
                }
            return true;
        }
        // Chunks start at even offsets, so an odd size has a padding byte after it: a chunk of 5
        // bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return error = path + ": no audio data", false;
}

// ---- play -----------------------------------------------------------------------------------------------------

struct Session
{
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* midiOut = nullptr;
    // Port c fills recorded[c], in the order of the --record list.
    std::vector<jack_port_t*> inputs;

    // Written by the main thread before activation, read by the player's thread.
    std::vector<std::pair<jack_nframes_t, MidiEvent>> schedule;
    // Allocated by the main thread before activation, filled by the recorder's thread.
    std::vector<std::vector<float>> recorded;

    // The hand-over runs through these flags: main sets armed, the player answers with startFrame,
    // and the recorder sets finished once its buffers are full. Until startFrame is set, the
    // recorder discards its input.
    std::atomic<bool> armed{ false };      // main thread -> player
    std::atomic<int64_t> startFrame{ -1 }; // player -> recorder: the cycle frame of time 0
    std::atomic<bool> finished{ false };   // recorder -> main thread
    size_t next = 0;                       // player's thread only
    std::atomic<int> xruns{ 0 };           // JACK's thread -> main thread
};

// JACK calls this once per cycle on its real-time thread, so it only walks the prepared schedule
// and neither allocates nor waits.
int playCycle (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    void* buffer = jack_port_get_buffer (s.midiOut, frames);
    // Needed in every cycle, armed or not: JACK does not empty an output buffer itself, and old
    // events would sound again.
    jack_midi_clear_buffer (buffer);
    if (!s.armed.load())
        return 0;
    int64_t start = s.startFrame.load();
    const int64_t now = jack_last_frame_time (s.player);
    // The first cycle after arming becomes time 0, so the time spent waiting for ports and
    // connecting them is not part of the recording.
    if (start < 0)
        s.startFrame.store (start = now);
    const int64_t from = now - start;
    // Sends what is due before this cycle ends. With cycles of 256 frames, the second one has from
    // = 256, and an event at frame 300 goes out at offset 44.
    while (s.next < s.schedule.size() && static_cast<int64_t> (s.schedule[s.next].first) < from + frames)
    {
        const auto& [at, e] = s.schedule[s.next++];
        // An event whose cycle was missed has a time before from; it goes out at the start of this
        // cycle instead of at a negative offset.
        const auto offset = static_cast<jack_nframes_t> (std::max<int64_t> (0, static_cast<int64_t> (at) - from));
        jack_midi_event_write (buffer, offset, e.bytes, e.size);
    }
    return 0;
}

// Copies each input to its place on the player's time line. The position comes from JACK's frame
// clock, not from a count of calls, so a missed cycle leaves zeros in the recording and does not
// shift what follows.
int recordCycle (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    const int64_t start = s.startFrame.load();
    if (start < 0 || s.finished.load())
        return 0;
    const int64_t from = static_cast<int64_t> (jack_last_frame_time (s.recorder)) - start;
    // Relies on at least one recorded port; main refuses an empty --record list.
    const auto total = static_cast<int64_t> (s.recorded[0].size());
    for (size_t c = 0; c < s.inputs.size(); ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (s.inputs[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            if (from + i >= 0 && from + i < total)
                s.recorded[c][static_cast<size_t> (from + i)] = in[i];
    }
    // Set after the copying, so finished means that all channels are complete. One second at 48
    // kHz ends in the 188th cycle of 256 frames, of which only the first 128 frames are kept.
    if (from + frames >= total)
        s.finished.store (true);
    return 0;
}

// Registered on the player alone, so that the two clients do not both count the same xrun.
int countXrun (void* arg)
{
    ++static_cast<Session*> (arg)->xruns;
    return 0;
}

// Returns null with a message when no server runs; the option keeps JACK from starting one of its
// own.
jack_client_t* openClient (const char* name)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open (name, JackNoStartServer, &status);
    if (client == nullptr)
        std::fprintf (stderr, "vk_jack_probe: cannot reach the JACK server (status 0x%x)\n", status);
    return client;
}

// Polls for a port by its full name, client and port. It looks before it checks the time, so a
// port that is already there is found even with a wait of 0.
bool waitForPort (jack_client_t* client, const std::string& name, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (jack_port_by_name (client, name.c_str()) == nullptr)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

// Returns 0 when the recording is written, 1 when JACK, the ports, the recording or the output
// file fail, 2 for an unusable MIDI file and 3 after xruns. The MIDI file is read first, so a bad
// one never reaches JACK.
int play (const std::string& midiPath, const std::string& to, const std::vector<std::string>& from, double seconds,
          const std::string& outPath, double wait)
{
    std::vector<MidiEvent> events;
    std::string error;
    if (!readMidiFile (midiPath, events, error))
    {
        std::fprintf (stderr, "vk_jack_probe: %s\n", error.c_str());
        return 2;
    }

    Session s;
    if ((s.player = openClient ("vk_probe_play")) == nullptr
        || (s.recorder = openClient ("vk_probe_record")) == nullptr)
        return 1;
    const auto rate = jack_get_sample_rate (s.player);
    // Events at or after the end of the recording are left out. The rest are rounded to the
    // nearest frame: 0.5 s at 48 kHz is frame 24000.
    for (const auto& e : events)
        if (e.seconds < seconds)
            s.schedule.emplace_back (static_cast<jack_nframes_t> (std::llround (e.seconds * rate)), e);
    s.recorded.assign (from.size(), std::vector<float> (static_cast<size_t> (std::llround (seconds * rate))));

    s.midiOut = jack_port_register (s.player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    for (size_t c = 0; c < from.size(); ++c)
        s.inputs.push_back (jack_port_register (s.recorder, ("in_" + std::to_string (c + 1)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    // Callbacks have to be set before a client is activated, and ports can be connected only
    // afterwards, hence the order of these steps.
    jack_set_process_callback (s.player, playCycle, &s);
    jack_set_process_callback (s.recorder, recordCycle, &s);
    jack_set_xrun_callback (s.player, countXrun, &s);
    if (jack_activate (s.player) != 0 || jack_activate (s.recorder) != 0)
    {
        std::fprintf (stderr, "vk_jack_probe: cannot activate the clients\n");
        return 1;
    }

    int status = 0;
    // Goes on after a missing port so that each one is named; the wait applies to each port anew.
    for (const auto& port : from)
        if (!waitForPort (s.player, port, wait))
        {
            std::fprintf (stderr, "vk_jack_probe: no port %s after %.0f s\n", port.c_str(), wait);
            status = 1;
        }
    if (status == 0 && !waitForPort (s.player, to, wait))
    {
        std::fprintf (stderr, "vk_jack_probe: no port %s after %.0f s\n", to.c_str(), wait);
        status = 1;
    }
    // Asks JACK for the port's name instead of composing it, since the server may rename a client
    // whose name is already taken.
    if (status == 0 && jack_connect (s.player, jack_port_name (s.midiOut), to.c_str()) != 0)
    {
        std::fprintf (stderr, "vk_jack_probe: cannot connect to %s\n", to.c_str());
        status = 1;
    }
    for (size_t c = 0; status == 0 && c < from.size(); ++c)
        if (jack_connect (s.recorder, from[c].c_str(), jack_port_name (s.inputs[c])) != 0)
        {
            std::fprintf (stderr, "vk_jack_probe: cannot connect %s\n", from[c].c_str());
            status = 1;
        }

    if (status == 0)
    {
        // Connecting ports can itself cause xruns, so the count starts again just before the
        // recording does.
        s.xruns.store (0);
        s.armed.store (true);
        // The dummy driver keeps time with the clock; allow it a slow machine's lag and then some.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4 + 10);
        while (!s.finished.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (!s.finished.load())
        {
            std::fprintf (stderr, "vk_jack_probe: the recording did not finish in time\n");
            status = 1;
        }
    }
    // Once both clients are deactivated, no callback touches s any more; only then may the main
    // thread read the recording and let s go out of scope.
    jack_deactivate (s.player);
    jack_deactivate (s.recorder);
    jack_client_close (s.player);
    jack_client_close (s.recorder);
    if (status != 0)
        return status;
    if (!writeWav (outPath, s.recorded, rate))
    {
        std::fprintf (stderr, "vk_jack_probe: cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf ("played %zu MIDI events, recorded %zu channels of %.2f s at %u Hz into %s\n", s.schedule.size(),
                 from.size(), seconds, rate, outPath.c_str());
    // A cycle that missed its time left a gap in the recording: the caller may play again.
    if (const int xruns = s.xruns.load(); xruns > 0)
        return std::fprintf (stderr, "vk_jack_probe: %d xruns while recording\n", xruns), 3;
    return 0;
}

// ---- hits -----------------------------------------------------------------------------------------------------

double dbfs (double v) { return v > 0 ? 20 * std::log10 (v) : -999; }

// Checks a recording against the expected times and prints a line for each. Returns 0 without
// faults, 1 with some and 2 when the file or a channel number cannot be used. The --on channels
// are folded into one level curve, so a hit counts as soon as one of them carries it, while
// silence is asked of all of them.
int hits (const std::string& path, const std::vector<double>& times, std::vector<int> on, const std::vector<int>& quiet)
{
    std::vector<std::vector<float>> channels;
    uint32_t rate = 0;
    std::string error;
    if (!readWav (path, channels, rate, error))
    {
        std::fprintf (stderr, "vk_jack_probe: %s\n", error.c_str());
        return 2;
    }
    const auto count = static_cast<int> (channels.size());
    if (on.empty())
        for (int c = 1; c <= count; ++c)
            on.push_back (c);
    for (int c : on)
        if (c < 1 || c > count)
            return std::fprintf (stderr, "vk_jack_probe: %s has no channel %d\n", path.c_str(), c), 2;
    for (int c : quiet)
        if (c < 1 || c > count)
            return std::fprintf (stderr, "vk_jack_probe: %s has no channel %d\n", path.c_str(), c), 2;

    const size_t frames = channels[0].size();
    std::vector<float> level (frames); // the loudest of the --on channels, frame by frame
    for (int c : on)
        for (size_t f = 0; f < frames; ++f)
            level[f] = std::max (level[f], std::fabs (channels[static_cast<size_t> (c - 1)][f]));
    // Times before the start or past the end are clamped to the recording, so a hit expected after
    // its end gets an empty window and is reported as missing.
    auto frameAt = [&] (double t) { return std::min (frames, static_cast<size_t> (std::max (0.0, t) * rate)); };
    // Looks at the frames from `from` up to, but not including, `to`. An empty or reversed range
    // gives 0, which counts as silence; among equal peaks the first one is reported.
    auto loudest = [&] (size_t from, size_t to, size_t& at)
    {
        float peak = 0;
        at = from;
        for (size_t f = from; f < to; ++f)
            if (level[f] > peak)
                peak = level[f], at = f;
        return peak;
    };

    int faults = 0;
    std::vector<double> sorted = times;
    // Each silent stretch starts where the previous hit has rung out, which works only in
    // ascending order; --at may list the times in any order.
    std::sort (sorted.begin(), sorted.end());
    double quietFrom = 0;
    for (double t : sorted)
    {
        size_t at = 0;
        const size_t windowStart = frameAt (t - kEarly);
        // For hits at 0.5 and 1.0 s, silence is expected from 0 to 0.498 s and from 0.65 to 0.998
        // s. For hits less than 0.152 s apart the range is empty and nothing is checked between
        // them.
        if (const float peak = loudest (frameAt (quietFrom), windowStart, at); peak >= kSilence)
        {
            std::printf ("FAIL: sound before the hit at %.3f s: %.1f dBFS at %.4f s (silence expected from %.3f s)\n",
                         t, dbfs (peak), static_cast<double> (at) / rate, quietFrom);
            ++faults;
        }
        // The onset is the first frame that is no longer silent. frameAt never exceeds the number
        // of frames, so level[onset] stays in range.
        size_t onset = windowStart;
        while (onset < frameAt (t + kLate) && level[onset] < kSilence)
            ++onset;
        const float peak = loudest (windowStart, frameAt (t + kRingOut), at);
        // Two ways to fail: nothing starts by kLate, or something starts in time but never gets
        // loud enough.
        if (onset >= frameAt (t + kLate) || peak < kLoudEnough)
        {
            std::printf ("FAIL: no hit at %.3f s: the loudest from %.3f to %.3f s is %.1f dBFS\n", t, t - kEarly,
                         t + kRingOut, dbfs (peak));
            ++faults;
        }
        else
            std::printf ("hit at %.3f s: starts at %.4f s, peaks at %.1f dBFS\n", t, static_cast<double> (onset) / rate,
                         dbfs (peak));
        quietFrom = t + kRingOut;
    }
    size_t at = 0;
    if (const float peak = loudest (frameAt (quietFrom), frames, at); peak >= kSilence)
    {
        std::printf ("FAIL: sound after the last hit: %.1f dBFS at %.4f s (silence expected from %.3f s)\n",
                     dbfs (peak), static_cast<double> (at) / rate, quietFrom);
        ++faults;
    }
    // These are checked one by one over the whole recording, including the moments of the hits, so
    // sound that spills over from a struck channel is caught.
    for (int c : quiet)
    {
        float peak = 0;
        size_t where = 0;
        for (size_t f = 0; f < frames; ++f)
            if (std::fabs (channels[static_cast<size_t> (c - 1)][f]) > peak)
                peak = std::fabs (channels[static_cast<size_t> (c - 1)][f]), where = f;
        if (peak >= kSilence)
        {
            std::printf ("FAIL: channel %d should stay silent but reaches %.1f dBFS at %.4f s\n", c, dbfs (peak),
                         static_cast<double> (where) / rate);
            ++faults;
        }
    }
    return faults == 0 ? 0 : 1;
}

// Returns the exit status for a wrong command line, so callers can print the help and leave in one
// statement.
int usage()
{
    std::fputs ("usage: vk_jack_probe play MIDI --to PORT --record PORT[,PORT...] --seconds S --out WAV [--wait S]\n"
                "       vk_jack_probe hits WAV --at T[,T...] [--on C[,C...]] [--quiet C[,C...]]\n",
                stderr);
    return 2;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string mode = argv[1], file = argv[2];
    std::string to, out;
    std::vector<std::string> record;
    std::vector<double> at;
    std::vector<int> on, quiet;
    double seconds = 0, wait = 10;
    // Options come in pairs of key and value, and i + 1 < argc keeps the value within argv. A key
    // left without a value is not seen here; the parity check after the loop refuses it.
    for (int i = 3; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        char* end = nullptr;
        // Takes the text only if all of it is a finite number: "10x", "inf" and an empty text end
        // the program with the usage message.
        auto number = [&] (const std::string& text)
        {
            const double v = std::strtod (text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !std::isfinite (v))
                std::exit (usage());
            return v;
        };
        // When an option is repeated, --at, --on and --quiet add to their lists, while for the
        // others the last value counts.
        if (key == "--to")
            to = value;
        else if (key == "--out")
            out = value;
        else if (key == "--record")
            record = split (value);
        else if (key == "--seconds")
            seconds = number (value);
        else if (key == "--wait")
            wait = number (value);
        else if (key == "--at")
            for (const auto& t : split (value))
                at.push_back (number (t));
        else if (key == "--on" || key == "--quiet")
            for (const auto& c : split (value))
                (key == "--on" ? on : quiet).push_back (static_cast<int> (number (c)));
        else
            return usage();
    }
    if ((argc - 3) % 2 != 0)
        return usage();
    // The upper limit on seconds bounds the buffers that play allocates up front: 60 s at 48 kHz
    // take 11.52 million bytes per channel.
    if (mode == "play" && !to.empty() && !record.empty() && !out.empty() && seconds > 0 && seconds <= 60)
        return play (file, to, record, seconds, out, wait);
    if (mode == "hits" && !at.empty())
        return hits (file, at, on, quiet);
    return usage();
}
