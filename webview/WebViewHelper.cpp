// korvanel-webview: the web view of the plug-in's editor, in a process of its
// own so that the plug-in (and the host that loads it) never links GTK or
// WebKit. The plug-in starts it with two pipes and embeds its GtkPlug through
// XEmbed; the wire format is in source/editor/WebViewProtocol.h.
//
//   korvanel-webview --in FD --out FD --data-dir FOLDER
//   korvanel-webview --probe      exits with 0 when a display can be opened
//
// End of file on the input pipe, or a quit message, ends the program at once,
// whatever WebKit is busy with, so it never outlives its editor: a thread of
// its own reads the input and leaves from there. Every resource under the
// root is asked of the plug-in, whose answer streams in as pieces that the web
// view reads while the rest is on its way; navigations are decided by the
// plug-in; page events from the top frame of a document under the root are
// passed on, everything else is dropped.

#include "editor/WebViewProtocol.h"
#include "BridgeScripts.h"
#include "PieceInputStream.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace
{

using namespace korvanel::webview;

bool startsWith (const std::string& text, const char* prefix)
{
    return text.compare (0, std::strlen (prefix), prefix) == 0;
}

WebKitNavigationAction* navigationActionOf (WebKitPolicyDecision* decision)
{
    return webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
}

// The address a navigation asks for; empty when it has none.
const char* requestUri (WebKitNavigationAction* action)
{
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    return uri != nullptr ? uri : "";
}

// Optional trace of what the helper does, for diagnosing a broken set-up:
// KORVANEL_WEBVIEW_LOG names a file that lines are appended to, each with the
// time and the helper's process id (several helpers may share the file).
class Trace
{
public:
    Trace()
    {
        if (const char* path = std::getenv ("KORVANEL_WEBVIEW_LOG"); path != nullptr && *path != 0)
            file = std::fopen (path, "a");
    }

    ~Trace()
    {
        if (file != nullptr)
            std::fclose (file);
    }

    bool enabled() const { return file != nullptr; }

    template <typename... Args>
    void line (const char* format, Args... args)
    {
        if (file == nullptr)
            return;
        std::fprintf (file, "%.3f %d ", (double) g_get_monotonic_time() / 1.0e6, (int) getpid());
        std::fprintf (file, format, args...);
        std::fputc ('\n', file);
        std::fflush (file);
    }

private:
    FILE* file = nullptr;
};

// Frames read by the input thread wait here for the main thread, which takes
// them in order once a handler is set.
class Inbox
{
public:
    using Handler = void (*) (GBytes* frame, void* context);

    void post (GBytes* frame)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        frames.push_back (frame);
        scheduleLocked();
    }

    // Main thread: frames that came before the handler are handled now.
    void setHandler (Handler newHandler, void* newContext)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            handler = newHandler;
            context = newContext;
        }
        drain();
    }

private:
    void scheduleLocked()
    {
        if (handler == nullptr || scheduled)
            return;

        // Always through the main loop (g_main_context_invoke could run it on
        // the calling thread while the main thread is not inside the loop).
        scheduled = true;
        g_idle_add_full (G_PRIORITY_DEFAULT,
                         [] (gpointer self) { static_cast<Inbox*> (self)->drain(); return G_SOURCE_REMOVE; },
                         this, nullptr);
    }

    void drain()
    {
        std::deque<GBytes*> batch;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            batch.swap (frames);
            scheduled = false;
        }

        for (auto* frame : batch)
        {
            handler (frame, context);
            g_bytes_unref (frame);
        }
    }

    std::mutex mutex;
    std::deque<GBytes*> frames;
    Handler handler = nullptr;
    void* context = nullptr;
    bool scheduled = false;
};

// Reads the plug-in's frames on a thread of its own, so that the end of the
// input is seen at once even while the main thread is still starting WebKit
// or busy inside it. The end of input, a quit message or a broken stream ends
// the process there and then: nothing the helper holds needs saving, and
// WebKit's own teardown can take seconds on a loaded machine. Its page and
// network processes end when their connection to this process closes.
void readInput (int inFd, Inbox& inbox)
{
    for (;;)
    {
        uint8_t header[4];

        if (! readFully (inFd, header, sizeof (header)))
            break;

        const auto size = readFrameLength (header);

        if (size == 0 || size > maxPluginFrameBytes)
            break;

        auto* body = static_cast<uint8_t*> (g_try_malloc (size));

        if (body == nullptr)
            break;

        if (! readFully (inFd, body, size) || body[0] == (uint8_t) PluginMessage::quit)
        {
            g_free (body);
            break;
        }

        inbox.post (g_bytes_new_take (body, size));
    }

    _exit (0);
}

class Helper
{
public:
    Helper (Inbox& inbox, int outputFd, const std::string& dataFolder)
        : outFd (outputFd)
    {
        auto* dataManager = webkit_website_data_manager_new ("base-data-directory", dataFolder.c_str(),
                                                             "base-cache-directory", (dataFolder + "/cache").c_str(),
                                                             nullptr);
        context = webkit_web_context_new_with_website_data_manager (dataManager);
        g_object_unref (dataManager);

        webkit_web_context_register_uri_scheme (context, resourceScheme, &Helper::onSchemeRequest, this, nullptr);
        auto* security = webkit_web_context_get_security_manager (context);
        webkit_security_manager_register_uri_scheme_as_secure (security, resourceScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled (security, resourceScheme);

        contentManager = webkit_user_content_manager_new();
        const std::string pattern = std::string (resourceRoot) + "*";
        const gchar* allowList[] = { pattern.c_str(), nullptr };

        auto* bridge = webkit_user_script_new (bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
        auto* relay = webkit_user_script_new_for_world (bridgeRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridgeWorld,
                                                        allowList, nullptr);
        webkit_user_content_manager_add_script (contentManager, bridge);
        webkit_user_content_manager_add_script (contentManager, relay);
        webkit_user_script_unref (bridge);
        webkit_user_script_unref (relay);

        const auto signal = std::string ("script-message-received::") + bridgeHandler;
        g_signal_connect (contentManager, signal.c_str(), G_CALLBACK (&Helper::onScriptMessage), this);
        webkit_user_content_manager_register_script_message_handler_in_world (contentManager, bridgeHandler, bridgeWorld);

        view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context,
                                              "user-content-manager", contentManager,
                                              nullptr));

        auto* settings = webkit_web_view_get_settings (view);
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        webkit_settings_set_enable_webgl (settings, TRUE);
        webkit_settings_set_enable_developer_extras (settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture (settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout (settings, trace.enabled());

        g_signal_connect (view, "decide-policy", G_CALLBACK (&Helper::onDecidePolicy), this);
        g_signal_connect (view, "load-changed", G_CALLBACK (&Helper::onLoadChanged), this);
        g_signal_connect (view, "create", G_CALLBACK (&Helper::onCreate), this);
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (&Helper::onWebProcessTerminated), this);

        // GTK destroys the plug (and the view in it) when the embedding window
        // goes away first; the extra reference keeps the view valid until the
        // end of input.
        g_object_ref_sink (view);
        plug = gtk_plug_new (0);
        g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer self) { static_cast<Helper*> (self)->plug = nullptr; }), this);
        gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
        gtk_widget_show_all (plug);

        send (FrameWriter ((uint8_t) HelperMessage::ready).u64 ((uint64_t) gtk_plug_get_id (GTK_PLUG (plug))).finish());
        trace.line ("%s", "ready");

        inbox.setHandler ([] (GBytes* frame, void* self) { static_cast<Helper*> (self)->handleFrame (frame); }, this);
    }

    // The process ends with _exit (see readInput), so nothing here is ever
    // torn down.
    Helper (const Helper&) = delete;
    Helper& operator= (const Helper&) = delete;

private:
    //==============================================================================
    // Output: blocking writes of whole frames. The plug-in reads them on a
    // thread of its own that does nothing else, so a write never waits long.
    void send (const std::vector<uint8_t>& frame, const void* rest = nullptr, size_t restSize = 0)
    {
        if (! writeFully (outFd, frame.data(), frame.size()) || (restSize > 0 && ! writeFully (outFd, rest, restSize)))
            gtk_main_quit();
    }

    void handleFrame (GBytes* frame)
    {
        gsize size = 0;
        const auto* data = static_cast<const uint8_t*> (g_bytes_get_data (frame, &size));
        FrameReader reader (data, size);

        switch ((PluginMessage) reader.u8())
        {
            case PluginMessage::navigate:
            {
                const auto uri = reader.text();
                if (reader.ok())
                    webkit_web_view_load_uri (view, uri.c_str());
                break;
            }

            case PluginMessage::navigationDecision:
            {
                const auto id = reader.u32();
                const auto allow = reader.u8() != 0;

                if (auto found = pendingDecisions.find (id); reader.ok() && found != pendingDecisions.end())
                {
                    if (allow)
                        webkit_policy_decision_use (found->second);
                    else
                        webkit_policy_decision_ignore (found->second);

                    g_object_unref (found->second);
                    pendingDecisions.erase (found);
                }
                break;
            }

            case PluginMessage::resourceResponse:
            {
                const auto id = reader.u32();
                const auto status = reader.u16();
                const auto mime = reader.text();
                const auto length = reader.u64();

                if (reader.ok())
                    startResponse (id, status, mime, length);
                break;
            }

            case PluginMessage::resourceData:
            {
                const auto id = reader.u32();

                if (reader.ok())
                    addBodyPiece (id, frame, (size_t) (reader.restData() - data), reader.restSize());
                break;
            }

            case PluginMessage::quit:
                break;

            case PluginMessage::evaluate:
            {
                if (reader.ok())
                    webkit_web_view_evaluate_javascript (view, reinterpret_cast<const char*> (reader.restData()),
                                                         (gssize) reader.restSize(), nullptr, nullptr, nullptr,
                                                         &Helper::onEvaluated, this);
                break;
            }
        }
    }

    //==============================================================================
    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer self)
    {
        auto& helper = *static_cast<Helper*> (self);
        const std::string uri = webkit_uri_scheme_request_get_uri (request);

        // Only the root's host is served; nothing else on the scheme exists.
        if (! startsWith (uri, resourceRoot))
        {
            auto* empty = g_memory_input_stream_new();
            finish (request, 404, {}, empty, 0);
            g_object_unref (empty);
            return;
        }

        const auto id = ++helper.lastId;
        helper.trace.line ("request %s", webkit_uri_scheme_request_get_path (request));
        helper.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
        helper.send (FrameWriter ((uint8_t) HelperMessage::resourceRequest).u32 (id).text (uri).finish());
    }

    // The plug-in's answer to a request: the status and type now, the body as
    // it streams in. WebKit starts reading at once and waits for each piece.
    void startResponse (uint32_t id, uint16_t status, const std::string& mime, uint64_t length)
    {
        const auto found = pendingRequests.find (id);

        if (found == pendingRequests.end())
        {
            if (length > 0)
                send (FrameWriter ((uint8_t) HelperMessage::resourceCancelled).u32 (id).finish());
            return;
        }

        auto* request = found->second;
        pendingRequests.erase (found);

        const std::string path = webkit_uri_scheme_request_get_path (request);

        auto* stream = newPieceStream ({
            [this, id] (gsize bytes)
            {
                send (FrameWriter ((uint8_t) HelperMessage::resourceCredit).u32 (id).u32 ((uint32_t) bytes).finish());

                if (auto found = bodies.find (id); found != bodies.end())
                {
                    // A large body's reading is traced as it goes on, so that
                    // a watcher tells a slow read from one that stands.
                    auto& body = found->second;
                    const auto step = [&body] { return (body.length - body.unread) / traceReadStep; };
                    const auto stepBefore = step();
                    body.unread -= bytes;

                    if (body.unread == 0)
                        trace.line ("resource %s read whole", body.path.c_str());
                    else if (step() != stepBefore)
                        trace.line ("resource %s read %llu", body.path.c_str(), (unsigned long long) (body.length - body.unread));
                }
            },
            [this, id] (bool finished)
            {
                bodies.erase (id);
                if (! finished)
                    send (FrameWriter ((uint8_t) HelperMessage::resourceCancelled).u32 (id).finish());
            } });

        if (length == 0)
            finishPieces (stream);
        else
            bodies[id] = { stream, path, length, length, length };

        trace.line ("resource %s %u %s %llu", webkit_uri_scheme_request_get_path (request), (unsigned) status,
                    mime.c_str(), (unsigned long long) length);
        finish (request, status, mime, G_INPUT_STREAM (stream), (gint64) length);
        g_object_unref (stream);
        g_object_unref (request);
    }

    void addBodyPiece (uint32_t id, GBytes* frame, size_t offset, size_t size)
    {
        const auto found = bodies.find (id);

        if (found == bodies.end() || size == 0)
            return;

        auto& body = found->second;

        if (size > body.remaining)
        {
            failPieces (body.stream, "the resource is longer than announced");
            return;
        }

        auto* piece = g_bytes_new_from_bytes (frame, offset, size);
        addPiece (body.stream, piece);
        g_bytes_unref (piece);
        body.remaining -= size;

        if (body.remaining == 0)
            finishPieces (body.stream);
    }

    static void finish (WebKitURISchemeRequest* request, uint16_t status, const std::string& mime, GInputStream* stream, gint64 length)
    {
        auto* response = webkit_uri_scheme_response_new (stream, length);
        webkit_uri_scheme_response_set_status (response, status, nullptr);

        // WebKit reports no content type unless the explicit headers carry it.
        auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        if (! mime.empty())
        {
            webkit_uri_scheme_response_set_content_type (response, mime.c_str());
            soup_message_headers_replace (headers, "Content-Type", mime.c_str());
        }
        soup_message_headers_replace (headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers (response, headers);

        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
    }

    //==============================================================================
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
    {
        auto& helper = *static_cast<Helper*> (self);

        switch (type)
        {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            {
                const auto id = ++helper.lastId;
                helper.pendingDecisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
                helper.send (FrameWriter ((uint8_t) HelperMessage::navigationRequest).u32 (id).text (requestUri (navigationActionOf (decision))).finish());
                return TRUE;
            }

            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            {
                helper.reportNewWindow (navigationActionOf (decision));
                webkit_policy_decision_ignore (decision);
                return TRUE;
            }

            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            {
                // The view shows pages and never saves anything: a response it
                // cannot show is dropped instead of becoming a download.
                if (! webkit_response_policy_decision_is_mime_type_supported (WEBKIT_RESPONSE_POLICY_DECISION (decision)))
                {
                    webkit_policy_decision_ignore (decision);
                    return TRUE;
                }
                return FALSE;
            }

            default:
                return FALSE;
        }
    }

    // Windows the page tries to open (window.open) never open; the plug-in is told.
    static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer self)
    {
        static_cast<Helper*> (self)->reportNewWindow (action);
        return nullptr;
    }

    void reportNewWindow (WebKitNavigationAction* action)
    {
        send (FrameWriter ((uint8_t) HelperMessage::newWindowRequest).text (requestUri (action)).finish());
    }

    static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer self)
    {
        if (event != WEBKIT_LOAD_FINISHED)
            return;

        auto& helper = *static_cast<Helper*> (self);
        const char* uri = webkit_web_view_get_uri (view);
        helper.trace.line ("finished %s", uri != nullptr ? uri : "");
        helper.send (FrameWriter ((uint8_t) HelperMessage::loadFinished).text (uri != nullptr ? uri : "").finish());

       #if KORVANEL_TEST_HOOKS
        if (uri != nullptr && startsWith (uri, resourceRoot))
            helper.fetchTestPaths();
       #endif
    }

   #if KORVANEL_TEST_HOOKS
    // Test builds: once a page under the root has loaded, it fetches every
    // path listed (separated by blanks) in KORVANEL_TEST_PAGE_FETCH and reads
    // each body to its end, as the page does with the user's media. Lets the
    // host test close editors while large bodies are on their way.
    void fetchTestPaths()
    {
        const char* list = std::getenv ("KORVANEL_TEST_PAGE_FETCH");

        if (list == nullptr)
            return;

        std::string script;

        auto** paths = g_strsplit (list, " ", -1);

        for (auto** path = paths; *path != nullptr; ++path)
        {
            const std::string text (*path);

            if (! text.empty() && text.find_first_not_of ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") == std::string::npos)
                script += "fetch('" + text + "').then(r => r.arrayBuffer()).catch(() => {});";
        }

        g_strfreev (paths);

        if (! script.empty())
            webkit_web_view_evaluate_javascript (view, script.c_str(), (gssize) script.size(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
   #endif

    // A web process that crashed is reported and the page loaded again. A page
    // that keeps crashing its process is left alone after a few tries, so the
    // helper does not spin.
    static void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self)
    {
        auto& helper = *static_cast<Helper*> (self);
        const auto code = reason == WEBKIT_WEB_PROCESS_CRASHED ? 0u
                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? 1u
                        : 2u;
        helper.trace.line ("web process terminated %u", code);
        helper.send (FrameWriter ((uint8_t) HelperMessage::webProcessTerminated).u32 (code).finish());

        if (code == 2u)
            return;

        const auto now = g_get_monotonic_time();
        while (! helper.recentCrashes.empty() && now - helper.recentCrashes.front() > crashWindowMicroseconds)
            helper.recentCrashes.pop_front();
        helper.recentCrashes.push_back (now);

        if (helper.recentCrashes.size() <= maxReloadsPerWindow)
            webkit_web_view_reload (view);
    }

    //==============================================================================
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
    {
        auto& helper = *static_cast<Helper*> (self);
        const char* uri = webkit_web_view_get_uri (helper.view);

        if (uri == nullptr || ! startsWith (uri, resourceRoot))
            return;

        auto* value = webkit_javascript_result_get_js_value (result);

        if (! jsc_value_is_string (value))
            return;

        auto* bytes = jsc_value_to_string_as_bytes (value);
        gsize size = 0;
        const auto* text = g_bytes_get_data (bytes, &size);

        if (size + 1024 < maxHelperFrameBytes)
            helper.send (FrameWriter ((uint8_t) HelperMessage::pageEvent).text (uri).finish (size), text, size);

        g_bytes_unref (bytes);
    }

    static void onEvaluated (GObject* source, GAsyncResult* result, gpointer self)
    {
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

        if (value != nullptr)
            g_object_unref (value);

        if (error != nullptr)
        {
            auto& helper = *static_cast<Helper*> (self);
            helper.trace.line ("script failed: %s", error->message);
            helper.send (FrameWriter ((uint8_t) HelperMessage::evaluationFailed).text (error->message).finish());
            g_error_free (error);
        }
    }

    //==============================================================================
    static constexpr gint64 crashWindowMicroseconds = 60 * G_USEC_PER_SEC;
    static constexpr size_t maxReloadsPerWindow = 5;

    struct Body
    {
        KorvanelPieceStream* stream; // owned by WebKit's response; leaves `bodies` when destroyed
        std::string path;
        uint64_t length;
        uint64_t remaining; // not arrived yet
        uint64_t unread;    // not read by WebKit yet
    };

    // How many bytes of a body are read between the trace's lines on it.
    static constexpr uint64_t traceReadStep = 8 * 1024 * 1024;

    int outFd;
    Trace trace;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    uint32_t lastId = 0;
    std::map<uint32_t, WebKitURISchemeRequest*> pendingRequests;
    std::map<uint32_t, Body> bodies;
    std::map<uint32_t, WebKitPolicyDecision*> pendingDecisions;
    std::deque<gint64> recentCrashes;
};

bool parseFd (const char* text, int& fd)
{
    char* end = nullptr;
    const auto value = std::strtol (text, &end, 10);

    if (end == text || *end != 0 || value < 0 || value > 1 << 20)
        return false;

    fd = (int) value;
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    int inFd = -1, outFd = -1;
    std::string dataFolder;
    bool probe = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;

        if (argument == "--probe")
            probe = true;
        else if (argument == "--in" && hasValue && parseFd (argv[++i], inFd))
            continue;
        else if (argument == "--out" && hasValue && parseFd (argv[++i], outFd))
            continue;
        else if (argument == "--data-dir" && hasValue)
            dataFolder = argv[++i];
        else
        {
            std::fprintf (stderr, "korvanel-webview: unknown argument %s\n", argument.c_str());
            return 2;
        }
    }

    if (! probe && (inFd < 0 || outFd < 0 || dataFolder.empty()))
    {
        std::fprintf (stderr, "korvanel-webview: --in, --out and --data-dir are required\n");
        return 2;
    }

    // The plug-in starts this program as the leader of a process group of its
    // own, which WebKit's processes join, so that it can end them all. A
    // group that is not in the foreground must still be able to write to a
    // terminal.
    std::signal (SIGTTOU, SIG_IGN);

    // Lives as long as the process: the input thread uses it until _exit.
    auto* inbox = new Inbox();

    if (! probe)
    {
        // The page's processes must not hold the pipes open: the plug-in waits
        // for their end of file.
        ::fcntl (inFd, F_SETFD, FD_CLOEXEC);
        ::fcntl (outFd, F_SETFD, FD_CLOEXEC);
        g_unix_set_fd_nonblocking (inFd, FALSE, nullptr);
        g_unix_set_fd_nonblocking (outFd, FALSE, nullptr);

        std::thread (readInput, inFd, std::ref (*inbox)).detach();
    }

    // The plug-in embeds the view through XEmbed, which needs X11 (XWayland
    // on a Wayland desktop).
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
    {
        std::fprintf (stderr, "korvanel-webview: cannot open the display\n");
        return 3;
    }

    // Like the helper's own end, the probe leaves without exit handlers: its
    // answer is the exit status, which a leak check at exit (in a sanitizer
    // build, where GTK's start-up allocations look leaked) must not change.
    if (probe)
        _exit (0);

    new Helper (*inbox, outFd, dataFolder);
    gtk_main();

    // Only a plug-in that stopped reading ends the main loop.
    _exit (0);
}
