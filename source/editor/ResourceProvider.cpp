#include "ResourceProvider.h"

#include "../processor/KorvanelProcessor.h"
#include "TestPageScript.h"

#include <BinaryData.h>

namespace korvanel
{

namespace
{

using Resource = WebBrowserComponent::Resource;

Resource copyOf (const void* data, size_t size, const juce::String& mimeType)
{
    const auto* first = static_cast<const std::byte*> (data);
    return { std::vector<std::byte> (first, first + size), mimeType };
}

// The slot's bytes as they are at the moment of the request, copied under the
// media lock straight into the answer (one copy: a slot can hold 160 MiB).
std::optional<Resource> userMedia (KorvanelProcessor& processor, int slot)
{
    Resource resource;

    {
        const juce::ScopedLock lock (processor.mediaLock);
        const auto& media = processor.mediaSlots[(size_t) slot];

        if (media.data.isEmpty())
            return std::nullopt;

        resource = copyOf (media.data.getData(), media.data.getSize(), media.mime);
    }

    resource.mimeType = mediaTypeForServing (resource.mimeType);
    return resource;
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
        return copyOf (data, (size_t) size, mime);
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
    // Whatever follows the slot's prefix (the page adds a revision) is ignored.
    for (int slot = 0; slot < (int) processor.mediaSlots.size(); ++slot)
        if (path.startsWith ("/user" + juce::String (mediaSlotName (slot))))
            return userMedia (processor, slot);

    if (path == "/logo.jpg")
        return copyOf (BinaryData::logo_jpg, (size_t) BinaryData::logo_jpgSize, "image/jpeg");

    if (path == "/scenes.json")
    {
        const auto text = sceneList().toStdString();
        return copyOf (text.data(), text.size(), "application/json");
    }

    if (path.startsWith ("/Szene"))
        return scenePicture (path);

    if (path == "/" || path == "/index.html")
    {
        auto page = copyOf (BinaryData::index_html, (size_t) BinaryData::index_htmlSize, "text/html; charset=utf-8");
        addTestPageScript (page.data);
        return page;
    }

    return std::nullopt;
}

} // namespace korvanel
