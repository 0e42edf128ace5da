/*
 * Feeds a GIO input stream from a queue of byte pieces that arrive while it is being read. Adding,
 * finishing and failing each change the shared state and then wake the waiting read. That read
 * copies from the queue, or gives the end or the error once the queue is empty. Reads that already
 * have an answer skip the wait. There is no lock, so all calls must stay on one thread. Callbacks
 * report pieces used up and the stream's destruction.
 */
#include "PieceInputStream.h"

#include <cstring>
#include <new>

// GObject allocates this zero-filled and runs no C++ constructors, so members are plain C types or
// pointers.
struct _KorvanelPieceStream
{
    GInputStream parent_instance;

    GQueue pieces;       // GBytes*, oldest first
    gsize headOffset;    // bytes of the oldest piece already read
    // The sizes of all pieces less `headOffset`. Empty pieces are refused, so this is above zero
    // exactly while `pieces` holds something.
    gsize queued;        // bytes in `pieces` not read yet
    gboolean finished;
    GError* failure;

    // The one read waiting for a piece (GInputStream allows one at a time).
    GTask* pendingRead;
    // The reader's own memory, valid only while `pendingRead` is set.
    guint8* pendingBuffer;
    gsize pendingCount;
    gulong cancelHandler;

    korvanel::webview::PieceStreamEvents* events;
};

G_DEFINE_TYPE (KorvanelPieceStream, korvanel_piece_stream, G_TYPE_INPUT_STREAM)

namespace
{

bool hasAnswer (KorvanelPieceStream* self)
{
    return self->queued > 0 || self->finished || self->failure != nullptr;
}

// Copies up to `count` queued bytes; whole pieces read are let go of at once.
gssize takeBytes (KorvanelPieceStream* self, guint8* buffer, gsize count)
{
    // With pieces of 10 and 6 bytes, `headOffset` 4 and `count` 8, the first pass copies 6 bytes
    // and reports 10 consumed, the second copies 2. That leaves `headOffset` at 2 and `queued` at
    // 4.
    gsize copied = 0;

    while (copied < count && ! g_queue_is_empty (&self->pieces))
    {
        auto* piece = static_cast<GBytes*> (g_queue_peek_head (&self->pieces));
        gsize size = 0;
        const auto* data = static_cast<const guint8*> (g_bytes_get_data (piece, &size));
        const auto n = MIN (count - copied, size - self->headOffset);

        std::memcpy (buffer + copied, data + self->headOffset, n);
        copied += n;
        self->headOffset += n;
        self->queued -= n;

        if (self->headOffset == size)
        {
            g_queue_pop_head (&self->pieces);
            g_bytes_unref (piece);
            self->headOffset = 0;

            // Called after the counters are updated, with the piece's full size even when several
            // reads shared it.
            if (self->events->consumed)
                self->events->consumed (size);
        }
    }

    return (gssize) copied;
}

// Answers a read that has something to answer with; takes over `task`.
void answerRead (KorvanelPieceStream* self, GTask* task, guint8* buffer, gsize count)
{
    // Queued bytes go out before a failure is reported. A finished, empty queue makes takeBytes
    // return 0, which GIO takes as the end of the stream.
    if (self->queued == 0 && self->failure != nullptr)
        g_task_return_error (task, g_error_copy (self->failure));
    else
        g_task_return_int (task, takeBytes (self, buffer, count));

    g_object_unref (task);
}

// Completes the waiting read once there is an answer or it was cancelled.
void wakePendingRead (KorvanelPieceStream* self)
{
    auto* task = self->pendingRead;

    if (task == nullptr)
        return;

    auto* cancellable = g_task_get_cancellable (task);
    const bool cancelled = cancellable != nullptr && g_cancellable_is_cancelled (cancellable);

    if (! cancelled && ! hasAnswer (self))
        return;

    // Cleared before completing, so a late wake-up from onReadCancelled cannot complete the same
    // task twice.
    self->pendingRead = nullptr;

    if (self->cancelHandler != 0)
    {
        // Must come before the task is released, since the task holds the reference that keeps
        // `cancellable` alive.
        g_cancellable_disconnect (cancellable, self->cancelHandler);
        self->cancelHandler = 0;
    }

    if (g_task_return_error_if_cancelled (task))
    {
        g_object_unref (task);
        return;
    }

    answerRead (self, task, self->pendingBuffer, self->pendingCount);
}

// Runs inside g_cancellable_cancel, where disconnecting would deadlock: the
// read is completed from the main loop instead.
void onReadCancelled (GCancellable*, gpointer stream)
{
    // The idle source holds its own reference to the stream. If the read was answered meanwhile,
    // the wake-up finds nothing to complete.
    g_idle_add_full (G_PRIORITY_DEFAULT,
                     [] (gpointer self) { wakePendingRead (KORVANEL_PIECE_STREAM (self)); return G_SOURCE_REMOVE; },
                     g_object_ref (stream), g_object_unref);
}

void readAsync (GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer userData)
{
    auto* self = KORVANEL_PIECE_STREAM (stream);
    auto* task = g_task_new (stream, cancellable, callback, userData);
    g_task_set_priority (task, priority);

    if (g_task_return_error_if_cancelled (task))
    {
        g_object_unref (task);
        return;
    }

    if (hasAnswer (self))
    {
        answerRead (self, task, static_cast<guint8*> (buffer), count);
        return;
    }

    // Set before connecting, because g_cancellable_connect calls the handler at once if the
    // cancellable is already cancelled. The task also keeps the stream alive while the read waits.
    self->pendingRead = task;
    self->pendingBuffer = static_cast<guint8*> (buffer);
    self->pendingCount = count;

    if (cancellable != nullptr)
        self->cancelHandler = g_cancellable_connect (cancellable, G_CALLBACK (onReadCancelled), self, nullptr);
}

gssize readFinish (GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_int (G_TASK (result), error);
}

// Blocking reads cannot wait here (the pieces arrive on this thread): they
// take what is queued, or report that they would block.
gssize readNow (GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error)
{
    auto* self = KORVANEL_PIECE_STREAM (stream);

    if (self->queued == 0 && self->failure != nullptr)
    {
        g_propagate_error (error, g_error_copy (self->failure));
        return -1;
    }

    if (! hasAnswer (self))
    {
        g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "the next piece has not arrived yet");
        return -1;
    }

    return takeBytes (self, static_cast<guint8*> (buffer), count);
}

void finalizeStream (GObject* object)
{
    // No read can be waiting here, as its task would hold a reference to the stream.
    auto* self = KORVANEL_PIECE_STREAM (object);

    if (self->events->dropped)
        self->events->dropped (self->finished);

    // Pieces left unread are released without a `consumed` call.
    g_queue_clear_full (&self->pieces, reinterpret_cast<GDestroyNotify> (g_bytes_unref));
    g_clear_error (&self->failure);
    delete self->events;

    G_OBJECT_CLASS (korvanel_piece_stream_parent_class)->finalize (object);
}

} // namespace

static void korvanel_piece_stream_class_init (KorvanelPieceStreamClass* type)
{
    auto* streamClass = G_INPUT_STREAM_CLASS (type);
    streamClass->read_fn = readNow;
    // Without this override GIO would run `read_fn` on a worker thread, where the unlocked queue
    // must not be touched.
    streamClass->read_async = readAsync;
    streamClass->read_finish = readFinish;
    G_OBJECT_CLASS (type)->finalize = finalizeStream;
}

static void korvanel_piece_stream_init (KorvanelPieceStream* self)
{
    g_queue_init (&self->pieces);
    // Made here so that `events` is never null; the callbacks inside may stay empty and are tested
    // before each call.
    self->events = new korvanel::webview::PieceStreamEvents();
}

namespace korvanel::webview
{

KorvanelPieceStream* newPieceStream (PieceStreamEvents events)
{
    // The caller owns the returned reference.
    auto* stream = KORVANEL_PIECE_STREAM (g_object_new (korvanel_piece_stream_get_type(), nullptr));
    *stream->events = std::move (events);
    return stream;
}

void addPiece (KorvanelPieceStream* stream, GBytes* piece)
{
    const auto size = g_bytes_get_size (piece);

    if (size == 0 || stream->finished || stream->failure != nullptr)
        return;

    g_queue_push_tail (&stream->pieces, g_bytes_ref (piece));
    stream->queued += size;
    // Fills a waiting read before returning, so `consumed` can run inside this call.
    wakePendingRead (stream);
}

void finishPieces (KorvanelPieceStream* stream)
{
    stream->finished = TRUE;
    wakePendingRead (stream);
}

void failPieces (KorvanelPieceStream* stream, const char* message)
{
    // The first failure's message is kept; later ones only wake the reader.
    if (stream->failure == nullptr)
        stream->failure = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, message);

    wakePendingRead (stream);
}

gsize queuedBytes (KorvanelPieceStream* stream)
{
    return stream->queued;
}

} // namespace korvanel::webview
