#pragma once

// A GInputStream whose bytes arrive in pieces while it is being read, so the
// web view starts on a response as soon as its first piece is here instead of
// after the whole body has crossed the pipe. A read waits (without blocking
// the main loop) for the next piece; the stream ends once `finish` was called
// and every piece has been read. Everything runs on the main thread.

#include <gio/gio.h>

#include <functional>

G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE (KorvanelPieceStream, korvanel_piece_stream, KORVANEL, PIECE_STREAM, GInputStream)
G_END_DECLS

namespace korvanel::webview
{

struct PieceStreamEvents
{
    // A piece of this many bytes has been read whole and let go of.
    std::function<void (gsize bytes)> consumed;
    // The stream is being destroyed; `finished` tells whether every piece had
    // arrived by then.
    std::function<void (bool finished)> dropped;
};

KorvanelPieceStream* newPieceStream (PieceStreamEvents events);

// Appends a piece (the stream takes its own reference).
void addPiece (KorvanelPieceStream* stream, GBytes* piece);

// No more pieces: reads end once the queued ones are read.
void finishPieces (KorvanelPieceStream* stream);

// The rest will never come: reads fail with `message` from now on.
void failPieces (KorvanelPieceStream* stream, const char* message);

// Bytes queued and not read yet.
gsize queuedBytes (KorvanelPieceStream* stream);

} // namespace korvanel::webview
