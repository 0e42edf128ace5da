/*
 * Draws sixteen bytes from the kernel's random source, turns them into a hexadecimal name and
 * creates a folder under that name. A failure travels up as false, then an empty string, then an
 * empty file, so callers have to test the result.
 */
#include "PrivateFolder.h"

#include <cerrno>
#include <sys/random.h>
#include <sys/stat.h>

namespace korvanel
{

namespace
{
bool fillRandom (uint8_t* bytes, size_t size)
{
    size_t filled = 0;

    while (filled < size)
    {
        // getrandom may deliver fewer bytes than asked for, so each round asks only for the rest.
        const auto count = ::getrandom (bytes + filled, size - filled, 0);

        if (count < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        filled += (size_t) count;
    }

    return true;
}
} // namespace

juce::String makeRandomHexName()
{
    uint8_t bytes[16];

    if (! fillRandom (bytes, sizeof (bytes)))
        return {};

    bytes[6] = (uint8_t) ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = (uint8_t) ((bytes[8] & 0x3f) | 0x80);
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0).toLowerCase();
}

juce::File createPrivateFolder (const juce::File& parent, const juce::String& prefix)
{
    if (parent.getFullPathName().isEmpty())
        return {};

    if (! parent.isDirectory())
        parent.createDirectory();

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto name = makeRandomHexName();

        if (name.isEmpty())
            return {};

        const auto folder = parent.getChildFile (prefix + name);

        // mkdir is itself the test for an existing entry, which leaves no gap between looking and
        // creating. Only EEXIST earns another name.
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
        {
            // The umask can only have taken bits away; make it exactly 0700.
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
            return folder;
        }

        if (errno != EEXIST)
            return {};
    }

    return {};
}

} // namespace korvanel
