/*
 * Checks the resources built into the binary: their order, names and sizes, the page's encoding,
 * the pictures' dimensions and the way names are looked up. Two small helpers repeat the lookup
 * hash and read a JPEG header on their own, so the table is not judged by its own code. The last
 * test runs the picture generator again and compares its files with the embedded bytes.
 */
#include <BinaryData.h>
#include <ResourceTableBuildInfo.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

namespace
{

// The identifier hash the table is looked up by: h = 31 h + b over the bytes
// taken as signed 8-bit values, in wrapping unsigned 32-bit arithmetic.
uint32_t identifierHash (const char* text)
{
    uint32_t h = 0;
    // The casts extend the sign before the addition, so a byte of 0xff adds 0xffffffff, which is
    // the same as taking away 1. Plain char would make this depend on the platform.
    for (; *text != 0; ++text)
        h = 31u * h + (uint32_t) (int32_t) (int8_t) *text;
    return h;
}

// The zeros remain when no frame header is found, so a broken file fails the size checks.
struct JpegInfo
{
    int width = 0, height = 0;
    bool progressive = false;
};

// Reads the frame header of a JPEG: size and whether it is progressive.
JpegInfo readJpeg (const char* data, int size)
{
    // Plain char may be signed, and then no byte would ever equal 0xff.
    const auto* bytes = reinterpret_cast<const uint8_t*> (data);
    JpegInfo info;

    // Starts after the two-byte start marker. The highest byte read is i + 8, which the bound
    // keeps inside the data.
    for (int i = 2; i + 9 < size;)
    {
        if (bytes[i] != 0xff)
            break;

        const auto marker = bytes[i + 1];
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2
        // when stepping to the next segment.
        const auto length = (bytes[i + 2] << 8) | bytes[i + 3];

        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2)
        {
            // One byte of sample precision comes before the height, and the width follows it. The
            // bytes 02 f4 give 2 * 256 + 244 = 756.
            info.height = (bytes[i + 5] << 8) | bytes[i + 6];
            info.width = (bytes[i + 7] << 8) | bytes[i + 8];
            info.progressive = marker == 0xc2;
            break;
        }

        i += 2 + length;
    }

    return info;
}

TEST (ResourceTable, HoldsTheEightResourcesInOrderUnderTheirIdentifiers)
{
    const char* identifiers[] = { "index_html", "logo_jpg", "Szene1_jpg", "Szene2_jpg", "Szene3_jpg", "Szene4_jpg", "Szene5_jpg", "Szene6_jpg" };
    const char* fileNames[] = { "index.html", "logo.jpg", "Szene1.jpg", "Szene2.jpg", "Szene3.jpg", "Szene4.jpg", "Szene5.jpg", "Szene6.jpg" };

    ASSERT_EQ (BinaryData::namedResourceListSize, 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], identifiers[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], fileNames[i]);

        // Starts at -1, so a lookup that never sets the size fails the check below.
        int size = -1;
        const auto* data = BinaryData::getNamedResource (identifiers[i], size);
        ASSERT_NE (data, nullptr) << identifiers[i];
        EXPECT_GT (size, 0);
        EXPECT_EQ (data[size], 0) << "each resource is followed by one zero byte";
    }

    int size = 0;
    // These compare addresses, not contents: the lookup must return the named array itself rather
    // than a copy.
    EXPECT_EQ (BinaryData::getNamedResource ("index_html", size), BinaryData::index_html);
    EXPECT_EQ (size, BinaryData::index_htmlSize);
    EXPECT_EQ (BinaryData::getNamedResource ("logo_jpg", size), BinaryData::logo_jpg);
    EXPECT_EQ (size, BinaryData::logo_jpgSize);
}

TEST (ResourceTable, PageIsOneUtf8HtmlDocument)
{
    const juce::String start (BinaryData::index_html, 15);
    EXPECT_EQ (start, "<!doctype html>");
    EXPECT_FALSE (juce::CharPointer_UTF8::isByteOrderMark (BinaryData::index_html));
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (BinaryData::index_html, BinaryData::index_htmlSize));
}

TEST (ResourceTable, PicturesHaveTheStatedKinds)
{
    struct Row { const char* identifier; int width, height; bool progressive; };
    const Row rows[] = {
        { "logo_jpg", 756, 756, true },
        { "Szene1_jpg", 768, 1376, false }, { "Szene2_jpg", 768, 1376, false }, { "Szene3_jpg", 768, 1376, false },
        { "Szene4_jpg", 768, 1376, false }, { "Szene5_jpg", 768, 1376, false }, { "Szene6_jpg", 1920, 1080, false },
    };

    for (const auto& row : rows)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (row.identifier, size);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (std::memcmp (data, "\xff\xd8\xff", 3), 0) << row.identifier << " starts with the JPEG start marker";

        const auto info = readJpeg (data, size);
        EXPECT_EQ (info.width, row.width) << row.identifier;
        EXPECT_EQ (info.height, row.height) << row.identifier;
        // Only a stated true is checked; false in a row leaves the kind open.
        if (row.progressive)
        {
            EXPECT_TRUE (info.progressive) << row.identifier;
        }
    }
}

TEST (ResourceTable, LooksUpByTheIdentifierHashAlone)
{
    // Hashes of the identifiers as the table states them.
    EXPECT_EQ (identifierHash ("index_html"), 746801912u);
    EXPECT_EQ (identifierHash ("logo_jpg"), 2027864909u);
    EXPECT_EQ (identifierHash ("Szene1_jpg"), 1114210046u);
    EXPECT_EQ (identifierHash ("Szene6_jpg"), 1118827651u);

    // A different identifier with the same hash finds the same resource: only
    // the hash decides.
    ASSERT_EQ (identifierHash ("logo_jqH"), identifierHash ("logo_jpg"));
    int size = 0;
    // The endings agree because 31 * 112 + 103 for "pg" and 31 * 113 + 72 for "qH" are both 3575,
    // and the characters before them are the same.
    EXPECT_EQ (BinaryData::getNamedResource ("logo_jqH", size), BinaryData::logo_jpg);
    EXPECT_EQ (size, BinaryData::logo_jpgSize);

    for (const char* unknown : { "index.html", "", "Index_html", "logo_jpg " })
    {
        // A leftover 123 would show that a failed lookup does not reset the size.
        size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0) << unknown;
    }

    size = 123;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

// The generator draws the same bytes on every run, and those are the bytes the
// table holds.
TEST (ResourceTable, PicturesComeFromTheDeterministicGenerator)
{
    // Used only for its unique path, which the generator is given as its output folder.
    juce::TemporaryFile folder;
    juce::ChildProcess generator;
    ASSERT_TRUE (generator.start (juce::StringArray { KORVANEL_IMAGE_PYTHON, KORVANEL_IMAGE_GENERATOR,
                                                      "--out", folder.getFile().getFullPathName() }));
    ASSERT_TRUE (generator.waitForProcessToFinish (120000));
    ASSERT_EQ (generator.getExitCode(), 0u);

    // Entry 0 is the page, which the generator does not draw.
    for (int i = 1; i < BinaryData::namedResourceListSize; ++i)
    {
        juce::MemoryBlock drawn;
        ASSERT_TRUE (folder.getFile().getChildFile (BinaryData::originalFilenames[i]).loadFileAsData (drawn));

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        EXPECT_EQ (drawn, juce::MemoryBlock (data, (size_t) size)) << BinaryData::originalFilenames[i];
    }

    // The folder still holds the pictures, and the temporary file's own clean-up does not remove a
    // folder with files in it.
    folder.getFile().deleteRecursively();
}

} // namespace
