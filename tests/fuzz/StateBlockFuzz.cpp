// Randomised test of the saved-state reader: mutated state blocks are fed to
// setStateInformation from memory that ends (or starts) right at a page the
// process may not touch, so any read outside the block crashes at once. After
// every accepted block the processor's own saved state must be accepted by a
// fresh reader. Runs for a bounded time:
//   korvanel_state_fuzz [--seconds S] [--iterations N] [--seed X]
// A block that crashes the reader is written to state-fuzz-crash.bin first.

#include "StateBlockLayout.h"
#include "processor/KorvanelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
using korvanel::KorvanelProcessor;
using korvanel::testing::makeStateBlock;

// Shared between the main loop and the signal handler: set just before a block goes to the reader
// and cleared right after. Volatile makes the compiler perform these stores, so the handler finds
// the block that was being read. Null means no block is in the reader.
const juce::uint8* volatile currentInput = nullptr;
volatile size_t currentSize = 0;

// Runs inside a signal, so it keeps to plain system calls and uses no JUCE or stdio. At the end it
// restores the default action and raises the same signal again, so the process still dies of it
// and the caller sees the crash.
void writeCrashingInput (int signalNumber)
{
    const int fd = ::open ("state-fuzz-crash.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The file has been created or truncated by now, so a crash with no block in the reader leaves
    // it empty.
    if (fd >= 0 && currentInput != nullptr)
    {
        [[maybe_unused]] const auto written = ::write (fd, (const void*) currentInput, currentSize);
        ::close (fd);
    }

    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

// A copy of the input placed against a page that may not be read: after its
// end, or, with `guardBefore`, before its start.
class GuardedCopy
{
public:
    // The mapping holds the input rounded up to whole pages plus one guard page. With 4096-byte
    // pages and 5000 bytes of input that is 2 + 1 pages: the data starts at base + 4096 with the
    // guard in front, or at base + 3192 with the guard behind, ending exactly at 8192. The unused
    // bytes on the other side stay readable, so one copy checks one end only.
    GuardedCopy (const juce::MemoryBlock& input, bool guardBefore)
    {
        const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
        const auto dataPages = (input.getSize() + page - 1) / page;
        mappedBytes = (dataPages + 1) * page;
        base = static_cast<juce::uint8*> (::mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

        if (base == MAP_FAILED)
        {
            // MAP_FAILED is not a null pointer. Resetting base keeps the destructor from unmapping
            // it, and data stays null, which tells the caller that there is no copy.
            base = nullptr;
            return;
        }

        if (guardBefore)
        {
            ::mprotect (base, page, PROT_NONE);
            data = base + page;
        }
        else
        {
            ::mprotect (base + dataPages * page, page, PROT_NONE);
            data = base + dataPages * page - input.getSize();
        }

        // An empty block may have no data pointer, and memcpy must not be given null even for zero
        // bytes.
        if (input.getSize() > 0)
            std::memcpy (data, input.getData(), input.getSize());

        // Read-only from here: the reader must never write into the block.
        ::mprotect (guardBefore ? base + page : base, dataPages * page, PROT_READ);
    }

    // Unmaps data and guard together, so the pointer from get() is good only while this object
    // lives.
    ~GuardedCopy()
    {
        if (base != nullptr)
            ::munmap (base, mappedBytes);
    }

    const juce::uint8* get() const noexcept { return data; }

private:
    juce::uint8* base = nullptr;
    juce::uint8* data = nullptr;
    size_t mappedBytes = 0;
};

// Builds four starting points: a new processor's state, one with settings and media filled in,
// bare JSON without a block header, and a block whose declared media sizes are wrong. The folder
// must outlive the seeds' use, as some of them name the picture in it.
std::vector<juce::MemoryBlock> makeSeeds (const juce::File& folder)
{
    std::vector<juce::MemoryBlock> seeds;
    const auto picture = folder.getChildFile ("picture.png");
    picture.replaceWithText ("not really a picture");

    // A processor takes its wrapper type from this setting while it is constructed, so it must
    // come before the declaration. It is put back at the end so that later processors do not
    // inherit it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    KorvanelProcessor source;

    {
        juce::MemoryBlock block;
        source.getStateInformation (block);
        seeds.push_back (block);
    }

    source.setUiState (juce::JSON::parse (R"({"settings": {"drift": "1.1", "txtText": "KORVANEL"}, "planSeed": 12,
                                             "keepMedia": true, "logoData": "data:image/png;base64,QUJD"})"));

    for (int slot = 0; slot < 3; ++slot)
    {
        source.beginMediaUpload (korvanel::mediaSlotName (slot), "image/png", "f" + juce::String (slot) + ".png", 8);
        // Gives the slots 2, 7 and 12 repeats of a four-character base64 group, so 6, 21 and 36
        // decoded bytes, and the payloads differ in length.
        source.appendMediaChunk (korvanel::mediaSlotName (slot), juce::String::repeatedString ("QUJD", 2 + slot * 5));
        source.finishMediaUpload (korvanel::mediaSlotName (slot));
    }

    {
        const juce::ScopedLock lock (source.mediaLock);
        source.mediaSlots[1].path = picture.getFullPathName();
    }

    {
        juce::MemoryBlock block;
        source.getStateInformation (block);
        seeds.push_back (block);
    }

    const juce::String older (R"({"settings": {"drift": 0.7, "strobe": true}, "planSeed": 3, "mediaPaths": {"logo": ")"
                              + picture.getFullPathName() + R"("}})");
    seeds.emplace_back (older.toRawUTF8(), older.getNumBytesAsUTF8());

    // Eight bytes of media are attached, while the sizes claim 3, a number too large for a double,
    // and a negative one.
    seeds.push_back (makeStateBlock (R"({"korvanelStateVersion": 2, "media": {"bg": {"size": 3, "mime": "a", "name": "b"},
                                     "logo": {"size": 1e999}, "model": {"size": -4}}})",
                                  { juce::MemoryBlock ("abcdefgh", 8) }));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return seeds;
}

// One generator makes all the choices, so the same seed number and the same seed blocks repeat a
// run. Adding, removing or reordering a pick changes every block after it.
class Mutator
{
public:
    explicit Mutator (juce::uint64 seed) : random (seed) {}

    juce::MemoryBlock mutate (const std::vector<juce::MemoryBlock>& seeds)
    {
        // Works on a copy, so the seeds stay intact. One to four changes are stacked, and the
        // later ones see a block that is already damaged.
        auto block = seeds[pick (seeds.size())];
        const auto steps = 1 + pick (4);

        for (size_t step = 0; step < steps; ++step)
            mutateOnce (block, seeds);

        return block;
    }

private:
    std::mt19937_64 random;

    // Gives 0 to count - 1, and 0 for a count of zero, so a caller that indexes with the result
    // must rule out an empty range itself. Callers pass size + 1 where the end is a valid position
    // too.
    size_t pick (size_t count) { return count == 0 ? 0 : (size_t) (random() % count); }

    // Where the JSON text of a block lies.
    static std::pair<size_t, size_t> jsonRange (const juce::MemoryBlock& block)
    {
        // The JSON follows an 8-byte header. The length field may itself have been mutated, so it
        // is cut to what the block holds: a field of 4294967295 in a 100-byte block gives 92.
        if (const auto length = korvanel::testing::stateBlockJsonLength (block))
            return { 8, juce::jmin ((size_t) *length, block.getSize() - 8) };

        return { 0, block.getSize() };
    }

    // Needs start + length to lie within the block. The header's length field is not adjusted, so
    // inserting 5 bytes leaves it 5 short of the new text. Pointers into the old block are stale
    // afterwards.
    void replaceRange (juce::MemoryBlock& block, size_t start, size_t length, const juce::String& text)
    {
        juce::MemoryBlock result (block.getData(), start);
        result.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        result.append (static_cast<const char*> (block.getData()) + start + length, block.getSize() - start - length);
        block = std::move (result);
    }

    void mutateOnce (juce::MemoryBlock& block, const std::vector<juce::MemoryBlock>& seeds)
    {
        static const char* const numbers[] = { "0", "-1", "1", "2", "3", "7", "8", "1e999", "-1e999", "1e300", "9223372036854775807",
                                                "18446744073709551615", "-9223372036854775808", "3.5", "\"10\"", "null", "true",
                                                "[]", "{}", "4294967295", "16777216" };
        static const char* const fragments[] = { "\"media\"", "\"mediaPaths\"", "\"korvanelStateVersion\"", "\"ui\"", "\"size\"",
                                                 "\"bg\"", "\"logo\"", "\"model\"", "\"parameters\"", "\"settings\"", "{", "}", "[",
                                                 "]", ",", ":", "\"", "\\", "\\u00e9", "\xc3", "\xf0\x9f", "\xff" };

        const auto size = block.getSize();
        // Taken once for the cases below, so none may use it after replacing or resizing the
        // block. It may be null when the block is empty.
        auto* bytes = static_cast<juce::uint8*> (block.getData());

        switch (pick (9))
        {
            case 0: // flip bits
                for (size_t i = 0, n = 1 + pick (8); i < n && size > 0; ++i)
                    bytes[pick (size)] ^= (juce::uint8) (1u << pick (8));
                break;

            case 1: // cut the tail
                block.setSize (pick (size + 1));
                break;

            case 2: // grow the tail
            {
                juce::MemoryBlock extra (1 + pick (64));
                for (size_t i = 0; i < extra.getSize(); ++i)
                    extra[i] = (char) random();
                block.append (extra.getData(), extra.getSize());
                break;
            }

            case 3: // a new length field
            {
                // Only a block with the tag has a length field, stored little-endian in bytes 4 to
                // 7. The choices sit around the limits: in a 108-byte block, size - 8 is 100 and
                // reaches the exact end, while size - 7 claims one byte too many. For a length of
                // 0, length - 1 wraps to the largest value.
                if (size < 8 || std::memcmp (bytes, "KVS2", 4) != 0)
                    break;

                juce::uint32 length;
                std::memcpy (&length, bytes + 4, 4);
                length = juce::ByteOrder::swapIfBigEndian (length);
                const juce::uint32 choices[] = { 0, 1, length - 1, length + 1, (juce::uint32) size - 8, (juce::uint32) size - 7,
                                                 16777216, 16777217, 0xffffffffu, (juce::uint32) random() };
                const auto chosen = juce::ByteOrder::swapIfBigEndian (choices[pick (std::size (choices))]);
                std::memcpy (bytes + 4, &chosen, 4);
                break;
            }

            case 4: // a number in the JSON becomes another
            {
                const auto [start, length] = jsonRange (block);
                std::vector<size_t> digits;

                // Collects the first digit of each run, inside strings as well. "12.5" gives two
                // places, the 1 and the 5: starting at the 1 replaces the whole number, starting
                // at the 5 only its fraction.
                for (size_t i = start; i < start + length; ++i)
                    if (bytes[i] >= '0' && bytes[i] <= '9' && (i == start || bytes[i - 1] < '0' || bytes[i - 1] > '9'))
                        digits.push_back (i);

                if (digits.empty())
                    break;

                const auto at = digits[pick (digits.size())];
                auto end = at;

                while (end < start + length && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == '.' || bytes[end] == 'e'))
                    ++end;

                replaceRange (block, at, end - at, numbers[pick (std::size (numbers))]);
                break;
            }

            case 5: // a fragment of JSON or of UTF-8 somewhere
            {
                const auto [start, length] = jsonRange (block);
                const auto at = start + pick (length + 1);
                // One time in three the fragment overwrites up to four bytes, fewer near the end
                // of the JSON; otherwise it is inserted.
                replaceRange (block, at, pick (3) == 0 ? juce::jmin ((size_t) 4, start + length - at) : 0,
                              juce::String::fromUTF8 (fragments[pick (std::size (fragments))]));
                break;
            }

            case 6: // deep nesting
            {
                const auto [start, length] = jsonRange (block);
                const auto depth = (int) (1 + pick (1200));
                const auto at = start + pick (length + 1);
                // Of the four pairings only "[" with "]" is balanced. The others leave the nesting
                // open or close objects with the wrong bracket.
                replaceRange (block, at, 0, juce::String::repeatedString (pick (2) == 0 ? "[" : "{\"a\":", depth)
                                              + (pick (2) == 0 ? juce::String::repeatedString ("]", depth) : juce::String()));
                break;
            }

            case 7: // splice in part of another seed
            {
                const auto& other = seeds[pick (seeds.size())];
                // The other seed may be the one this block came from. Its piece is inserted, not
                // written over, and may be empty.
                const auto from = pick (other.getSize());
                const auto count = pick (other.getSize() - from + 1);
                const auto at = pick (size + 1);
                juce::MemoryBlock result (block.getData(), at);
                result.append (static_cast<const char*> (other.getData()) + from, count);
                result.append (static_cast<const char*> (block.getData()) + at, size - at);
                block = std::move (result);
                break;
            }

            default: // random bytes overwritten
                for (size_t i = 0, n = 1 + pick (16); i < n && size > 0; ++i)
                    bytes[pick (size)] = (juce::uint8) random();
                break;
        }
    }
};

// Falls back when the name is absent or is the last word. Whatever follows the name is taken as
// its value.
juce::String argument (const juce::StringArray& args, const char* name, const juce::String& fallback)
{
    const auto index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    juce::StringArray args (argv + 1, argc - 1);

    const auto seconds = argument (args, "--seconds", "20").getDoubleValue();
    // Zero or less means no limit on the count, so only the time ends the run.
    const auto maxIterations = argument (args, "--iterations", "0").getLargeIntValue();
    const auto seed = (juce::uint64) argument (args, "--seed", juce::String (juce::Time::currentTimeMillis())).getLargeIntValue();

    std::signal (SIGSEGV, writeCrashingInput);
    std::signal (SIGBUS, writeCrashingInput);

    const auto folder = juce::File::getCurrentWorkingDirectory().getNonexistentChildFile ("state-fuzz-files", {}, false);
    folder.createDirectory();

    const auto seeds = makeSeeds (folder);
    Mutator mutator (seed);

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    KorvanelProcessor reader, checker;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    juce::int64 iterations = 0, accepted = 0;
    int failures = 0;

    std::printf ("state block fuzz: seed %llu, %.0f s\n", (unsigned long long) seed, seconds);
    std::fflush (stdout);

    while (juce::Time::getMillisecondCounterHiRes() < end && (maxIterations <= 0 || iterations < maxIterations))
    {
        const auto input = mutator.mutate (seeds);
        // Odd iterations guard the start and even ones the end, so both directions are covered in
        // turn.
        const GuardedCopy copy (input, (iterations & 1) != 0);

        // Skipped before the count goes up, so a failed mapping is not reported as a tested block;
        // the clock still ends the loop.
        if (copy.get() == nullptr)
            continue;

        currentInput = copy.get();
        currentSize = input.getSize();

        const auto generation = reader.stateGeneration.load();
        // Both processors live for the whole run, so a block is read on top of what earlier
        // accepted blocks left behind.
        reader.setStateInformation (copy.get(), (int) input.getSize());
        ++iterations;

        currentInput = nullptr;

        // The generation counter is the only sign of acceptance used here: unchanged means the
        // block was refused, and there is nothing to write back.
        if (reader.stateGeneration.load() == generation)
            continue;

        ++accepted;

        // What the reader now holds must come back through its own writer.
        juce::MemoryBlock saved;
        reader.getStateInformation (saved);
        const auto before = checker.stateGeneration.load();
        checker.setStateInformation (saved.getData(), (int) saved.getSize());

        // Exactly one step is expected, so a refusal fails and so does a block that counts twice.
        if (checker.stateGeneration.load() != before + 1)
        {
            const auto name = "state-fuzz-unreadable-" + juce::String (failures) + ".bin";
            juce::File::getCurrentWorkingDirectory().getChildFile (name).replaceWithData (saved.getData(), saved.getSize());
            std::printf ("the writer produced a block its reader refuses (%s)\n", name.toRawUTF8());
            ++failures;
        }
    }

    // The pools are emptied before the folder is deleted, because seeds name the picture in it.
    reader.mediaPool.removeAllJobs (6000);
    checker.mediaPool.removeAllJobs (6000);
    folder.deleteRecursively();

    std::printf ("%lld blocks, %lld accepted, %d failures\n", (long long) iterations, (long long) accepted, failures);
    // A run that tested no block, such as one with --seconds 0, counts as failed.
    return failures == 0 && iterations > 0 ? 0 : 1;
}
