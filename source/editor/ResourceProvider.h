#pragma once

#include "WebBrowserComponent.h"

#include <optional>

namespace korvanel
{

class KorvanelProcessor;

// Answers every request the web view makes under the resource root: the page,
// the logo, the scene list and pictures from the resource table, and the user's
// media from the processor's slots, whole or, for "/user<slot>/<rev>?from=A&to=B",
// the bytes [A, B) of the slot's revision `rev` (nothing for another revision
// or a range outside the bytes). `path` is the part of the URL after the
// root, beginning with "/". Safe on any thread (the web view calls it on a
// thread of its own); takes only the media lock, and only to take a reference
// to a slot's bytes: nothing large is copied.
std::optional<WebBrowserComponent::Resource> provideResource (KorvanelProcessor& processor, const juce::String& path);

// The content type under which a slot's stored MIME type is served. Uploads
// and saved states choose that text, so only media types pass as given
// (images other than SVG, videos, and the 3D model formats the page reads);
// everything else becomes "application/octet-stream", which the web view
// never runs or shows as a page.
juce::String mediaTypeForServing (const juce::String& storedMime);

} // namespace korvanel
