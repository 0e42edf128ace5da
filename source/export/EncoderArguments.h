#pragma once

#include <juce_core/juce_core.h>

namespace korvanel
{

// Fixed-point text with exactly `decimals` digits after a point. Never follows
// the process locale: the encoder reads these numbers as written.
juce::String formatFixed (double value, int decimals);

// The argument list of one segment run: JPEG images in, raw H.264 out. The first
// element is the encoder program itself.
juce::StringArray makeSegmentArguments (const juce::File& encoder, const juce::File& frameFile,
                                        const juce::File& h264File, int fps);

// The argument list of the final run: the joined H.264 stream and the captured
// audio into an MP4 cut to `frames` frames. A positive `syncMs` delays the
// sound (-itsoffset); a negative one starts it |syncMs| into the recording
// (an input seek), so the sound still covers the whole picture.
juce::StringArray makeFinalArguments (const juce::File& encoder, const juce::File& videoFile,
                                      const juce::File& audioFile, const juce::File& mp4File,
                                      int fps, int syncMs, int frames);

} // namespace korvanel
