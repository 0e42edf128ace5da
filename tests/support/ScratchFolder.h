#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

// Folders for tests that touch the disk, inside the build tree and never in the
// real home folder. Each one is new and is removed with its contents when the
// test ends.
namespace korvanel::testing
{

class ScratchFolder
{
public:
    // A random name: each test runs as a process of its own, and parallel ones
    // could all pick the same first free name before any of them creates it.
    ScratchFolder()
        : folder (juce::File (KORVANEL_TEST_SCRATCH_DIR)
                      .getChildFile ("run-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    const juce::File& get() const noexcept { return folder; }

    // Writes a file of `size` bytes (a repeating pattern) below the folder,
    // creating its parent folders.
    juce::File makeFile (const juce::String& relativePath, juce::int64 size) const
    {
        auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        juce::MemoryBlock bytes ((size_t) size);

        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) (i * 7 + 3);

        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScratchFolder)
};

// Points HOME at another folder for the lifetime of the object, so the user
// folders the framework names lie inside a test tree.
class ScopedHome : public ScopedEnvironment
{
public:
    explicit ScopedHome (const juce::File& home) : ScopedEnvironment ("HOME", home.getFullPathName()) {}
};

} // namespace korvanel::testing
