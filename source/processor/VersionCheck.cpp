#include "KorvanelProcessor.h"
#include "WebAddress.h"

#include "../parameters/JsonReader.h"
#include "../parameters/JsonText.h"

#ifndef KORVANEL_VERSION_BASE_URL
 #define KORVANEL_VERSION_BASE_URL "https://www.korvanel.com"
#endif

namespace korvanel
{

namespace
{
constexpr const char* versionPath = "/Korvanel/version.php";

// The answer is tiny: a JSON object with `version`, or the bare number.
constexpr size_t maxBodyBytes = 4096;
constexpr int maxPlainAnswerLength = 23;
constexpr int maxVersionLength = 20;

BoundedHttpGet::Limits versionRequestLimits()
{
    BoundedHttpGet::Limits limits;
    limits.connectTimeoutMs = 8000;
    limits.maxRedirects = 3;
    // One byte more than a usable body, so a longer one is told apart.
    limits.maxBodyBytes = maxBodyBytes + 1;
    return limits;
}

// The release number an answer names, or empty text when it names none.
juce::String releaseNumberOf (const BoundedHttpGet::Answer& answer)
{
    const auto& bytes = answer.body;

    if (! answer.complete || bytes.getSize() > maxBodyBytes || ! isCleanUtf8 (bytes.getData(), bytes.getSize()))
        return {};

    const auto body = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()).trim();
    const auto parsed = readJson (body);

    if (auto* object = parsed.getDynamicObject())
        return object->getProperty ("version").toString().trim();

    return body.length() <= maxPlainAnswerLength ? body : juce::String();
}

bool isReleaseNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= maxVersionLength
        && text.containsOnly ("0123456789.") && text.containsAnyOf ("0123456789");
}
} // namespace

juce::String KorvanelProcessor::getVersionEndpoint()
{
    auto base = juce::SystemStats::getEnvironmentVariable ("KORVANEL_VERSION_BASE_URL", {});

    if (! isHttpAddress (base))
        base = KORVANEL_VERSION_BASE_URL;

    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    return base + versionPath;
}

void KorvanelProcessor::startVersionCheck()
{
    // Only the message thread starts checks, so the test and the set need no
    // further guard: a request while one runs is ignored.
    if (versionStatus.load() == 1)
        return;

    versionStatus.store (1);
    updatePool.addJob ([this] { runVersionCheck(); });
}

void KorvanelProcessor::runVersionCheck()
{
    const auto answer = versionRequest.fetch (getVersionEndpoint(), versionRequestLimits());
    const auto candidate = answer.statusCode == 200 ? releaseNumberOf (answer) : juce::String();
    const bool found = isReleaseNumber (candidate);

    {
        const juce::ScopedLock lock (versionLock);
        versionLatest = found ? candidate : juce::String();
    }

    // Last, so a reader that sees "found" also sees the number that belongs to it.
    versionStatus.store (found ? 2 : 3);
}

} // namespace korvanel
