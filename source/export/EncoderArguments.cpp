#include "EncoderArguments.h"

#include <charconv>

namespace korvanel
{

juce::String formatFixed (double value, int decimals)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);

    if (result.ec != std::errc())
        return "0";

    return juce::String (text, (size_t) (result.ptr - text));
}

juce::StringArray makeSegmentArguments (const juce::File& encoder, const juce::File& frameFile,
                                        const juce::File& h264File, int fps)
{
    const juce::String rate (fps);

    return { encoder.getFullPathName(),
             "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
             "-f", "mjpeg", "-framerate", rate, "-i", frameFile.getFullPathName(),
             "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
             "-an",
             "-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-profile:v", "high", "-level:v", "4.2",
             "-maxrate", "50M", "-bufsize", "100M", "-pix_fmt", "yuv420p",
             // A raw H.264 stream carries no timestamps: the final run can only
             // copy frames in decoding order, which is display order only
             // without B-frames. With them the MP4 starts two frames late and
             // shows reordered frames at the wrong times.
             "-bf", "0",
             "-g", rate, "-r", rate,
             "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
             "-f", "h264", h264File.getFullPathName() };
}

juce::StringArray makeFinalArguments (const juce::File& encoder, const juce::File& videoFile,
                                      const juce::File& audioFile, const juce::File& mp4File,
                                      int fps, int syncMs, int frames)
{
    const juce::String rate (fps);
    const auto duration = formatFixed (fps > 0 ? frames / (double) fps : 0.0, 6);

    // A positive offset delays the sound. An earlier sound is cut at its start
    // instead: shifted by a negative -itsoffset, the encoder drops the sound
    // before time 0 and the padding at its end does not make it up, so the
    // MP4's sound would end |offset| before its picture.
    const auto soundShift = syncMs < 0 ? juce::StringArray { "-ss", formatFixed (-syncMs / 1000.0, 3) }
                                       : juce::StringArray { "-itsoffset", formatFixed (syncMs / 1000.0, 3) };

    juce::StringArray arguments { encoder.getFullPathName(),
                                  "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                  "-f", "h264", "-framerate", rate, "-i", videoFile.getFullPathName() };
    arguments.addArray (soundShift);
    arguments.addArray ({ "-i", audioFile.getFullPathName(),
                          "-map", "0:v:0", "-map", "1:a:0",
                          "-af", "apad", "-c:a", "aac", "-b:a", "192k",
                          "-t", duration,
                          "-c:v", "copy", "-movflags", "+faststart", "-f", "mp4", mp4File.getFullPathName() });
    return arguments;
}

} // namespace korvanel
