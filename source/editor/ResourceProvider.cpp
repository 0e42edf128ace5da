#include "ResourceProvider.h"

#include "../processor/KorvanelProcessor.h"
#include "TestPageScript.h"

#include <BinaryData.h>

namespace korvanel
{

namespace
{

using Resource = WebBrowserComponent::Resource;

// The resource table lives as long as the program: served in place.
Resource builtIn (const void* data, size_t size, const juce::String& mimeType)
{
    return Resource::shared (nullptr, data, size, mimeType);
}

Resource copyOf (const std::string& text, const juce::String& mimeType)
{
    const auto* first = reinterpret_cast<const std::byte*> (text.data());
    return { std::vector<std::byte> (first, first + text.size()), mimeType };
}

// The slot's bytes as they are at the moment of the request. They never
// change in place (a new upload or load puts a new block in the slot), so the
// answer shares them instead of copying up to 160 MiB: the media lock is held
// only to take the reference.
// A decimal number of at most 15 digits (every size a slot can hold), or -1.
int64_t decimal (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 15 || ! text.containsOnly ("0123456789"))
        return -1;

    return text.getLargeIntValue();
}

// What follows a slot's prefix when the page reads a part of it:
// "/<rev>?from=<first byte>&to=<end>", the end exclusive. A large video is
// read this way a slice at a time, so the web view never holds it whole.
struct SlotRange
{
    int64_t rev = -1, from = -1, to = -1;
};

std::optional<SlotRange> slotRange (const juce::String& rest)
{
    if (! rest.startsWithChar ('/') || ! rest.containsChar ('?'))
        return std::nullopt;

    SlotRange range;
    range.rev = decimal (rest.substring (1).upToFirstOccurrenceOf ("?", false, false));

    for (const auto& field : juce::StringArray::fromTokens (rest.fromFirstOccurrenceOf ("?", false, false), "&", ""))
    {
        const auto value = decimal (field.fromFirstOccurrenceOf ("=", false, false));

        if (field.startsWith ("from="))
            range.from = value;
        else if (field.startsWith ("to="))
            range.to = value;
    }

    return range;
}

// The bytes [from, to) of an earlier revision read from its file, while the
// file is still the one it was when the slot read it.
std::optional<Resource> partOfFile (const EarlierMedia& earlier, int64_t from, int64_t to)
{
    const juce::File file (earlier.path);

    if (! file.existsAsFile() || file.getSize() != earlier.size || file.getLastModificationTime() != earlier.modified)
        return std::nullopt;

    juce::FileInputStream input (file);

    if (! input.openedOk() || ! input.setPosition (from))
        return std::nullopt;

    std::vector<std::byte> part ((size_t) (to - from));

    if (input.read (part.data(), (int) part.size()) != (int) part.size())
        return std::nullopt;

    return Resource { std::move (part), mediaTypeForServing (earlier.mime) };
}

std::optional<Resource> userMedia (KorvanelProcessor& processor, int slot, const juce::String& rest)
{
    std::shared_ptr<const juce::MemoryBlock> bytes;
    juce::String mime;
    int64_t rev = 0;
    std::optional<EarlierMedia> earlier;
    const auto range = rest.contains ("from=") ? slotRange (rest) : std::nullopt;

    {
        const juce::ScopedLock lock (processor.mediaLock);
        const auto& media = processor.mediaSlots[(size_t) slot];
        bytes = media.data.share();
        mime = media.mime;
        rev = media.rev;

        if (range && range->rev != rev)
            earlier = media.earlierRevision (range->rev);
    }

    if (! rest.contains ("from="))
    {
        if (bytes == nullptr || bytes->isEmpty())
            return std::nullopt;

        const auto* data = bytes->getData();
        const auto size = bytes->getSize();
        return Resource::shared (std::move (bytes), data, size, mediaTypeForServing (mime));
    }

    // A part is served only from the revision the page asks for: the slices
    // of one video must all come from one file, even when another file has
    // taken the slot between two reads. A revision another file replaced
    // is served while the slot keeps it (a video the page plays on).
    if (! range || (range->rev != rev && ! earlier) || range->from < 0 || range->to <= range->from)
        return std::nullopt;

    if (earlier && earlier->bytes == nullptr)
    {
        if (range->from >= earlier->size)
            return std::nullopt;

        return partOfFile (*earlier, range->from, std::min<int64_t> (range->to, earlier->size));
    }

    if (earlier)
    {
        bytes = earlier->bytes;
        mime = earlier->mime;
    }

    if (bytes == nullptr || bytes->isEmpty())
        return std::nullopt;

    const auto* data = static_cast<const std::byte*> (bytes->getData());
    const auto size = (int64_t) bytes->getSize();

    if (range->from >= size)
        return std::nullopt;

    const auto end = std::min (range->to, size);
    return Resource::shared (std::move (bytes), data + range->from, (size_t) (end - range->from), mediaTypeForServing (mime));
}

juce::String sceneList()
{
    juce::String text ("[");
    bool first = true;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::originalFilenames[i]);

        if (! name.startsWithIgnoreCase ("Szene"))
            continue;

        if (! first)
            text << ",";
        first = false;
        text << "\"" << name << "\"";
    }

    return text + "]";
}

std::optional<Resource> scenePicture (const juce::String& path)
{
    const auto name = path.substring (1);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (name != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

        if (data == nullptr)
            return std::nullopt;

        const auto extension = name.containsChar ('.') ? name.fromLastOccurrenceOf (".", false, false).toLowerCase()
                                                       : name.toLowerCase();
        const auto mime = extension == "png"  ? "image/png"
                        : extension == "webp" ? "image/webp"
                                              : "image/jpeg";
        return builtIn (data, (size_t) size, mime);
    }

    return std::nullopt;
}

} // namespace

juce::String mediaTypeForServing (const juce::String& storedMime)
{
    static const juce::StringArray modelTypes { "model/gltf-binary", "model/gltf+json", "model/obj", "model/stl", "application/x-ply" };

    const auto mime = storedMime.toLowerCase();
    const auto type = mime.upToFirstOccurrenceOf ("/", false, false);
    const auto subtype = mime.fromFirstOccurrenceOf ("/", false, false);

    // A single type/subtype token: no parameters, blanks or line breaks that
    // could reach the response headers.
    const auto isToken = [] (const juce::String& text)
    {
        return text.isNotEmpty() && text.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789!#$&^_.+-");
    };

    if (! mime.containsChar ('/') || ! isToken (type) || ! isToken (subtype))
        return "application/octet-stream";

    if (modelTypes.contains (mime))
        return mime;

    if ((type == "image" && ! subtype.startsWith ("svg")) || type == "video")
        return mime;

    return "application/octet-stream";
}

std::optional<WebBrowserComponent::Resource> provideResource (KorvanelProcessor& processor, const juce::String& path)
{
    // What follows the slot's prefix is the page's revision, which matters
    // only when a part of the slot is asked for.
    for (int slot = 0; slot < (int) processor.mediaSlots.size(); ++slot)
    {
        const auto prefix = "/user" + juce::String (mediaSlotName (slot));

        if (path.startsWith (prefix))
            return userMedia (processor, slot, path.substring (prefix.length()));
    }

    if (path == "/logo.jpg")
        return builtIn (BinaryData::logo_jpg, (size_t) BinaryData::logo_jpgSize, "image/jpeg");

    if (path == "/scenes.json")
    {
        return copyOf (sceneList().toStdString(), "application/json");
    }

    if (path.startsWith ("/Szene"))
        return scenePicture (path);

    if (path == "/" || path == "/index.html")
    {
        // Served in place, unless the test build adds its driving script.
        if (! testPageScriptWanted())
            return builtIn (BinaryData::index_html, (size_t) BinaryData::index_htmlSize, "text/html; charset=utf-8");

        const auto* first = reinterpret_cast<const std::byte*> (BinaryData::index_html);
        Resource page { std::vector<std::byte> (first, first + BinaryData::index_htmlSize), "text/html; charset=utf-8" };
        addTestPageScript (page.data);
        return page;
    }

    return std::nullopt;
}

} // namespace korvanel
