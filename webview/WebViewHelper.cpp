// korvanel-webview: the web view of the plug-in's editor, in a process of its
// own so that the plug-in (and the host that loads it) never links GTK or
// WebKit. The plug-in starts it with two pipes and embeds its GtkPlug through
// XEmbed; the wire format is in source/editor/WebViewProtocol.h.
//
//   korvanel-webview --in FD --out FD --data-dir FOLDER
//   korvanel-webview --probe      exits with 0 when a display can be opened
//
// End of file on the input pipe ends the program, so it never outlives its
// editor. Every resource under the root is asked of the plug-in; navigations
// are decided by the plug-in; page events from the top frame of a document
// under the root are passed on, everything else is dropped.

#include "editor/WebViewProtocol.h"
#include "BridgeScripts.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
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
// KORVANEL_WEBVIEW_LOG names a file that lines are appended to.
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
        std::fprintf (file, "%.3f ", (double) g_get_monotonic_time() / 1.0e6);
        std::fprintf (file, format, args...);
        std::fputc ('\n', file);
        std::fflush (file);
    }

private:
    FILE* file = nullptr;
};

class Helper
{
public:
    Helper (int inputFd, int outputFd, const std::string& dataFolder)
        : inFd (inputFd), outFd (outputFd)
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

        inputWatch = g_unix_fd_add (inFd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), &Helper::onInput, this);

        send (FrameWriter ((uint8_t) HelperMessage::ready).u64 ((uint64_t) gtk_plug_get_id (GTK_PLUG (plug))).finish());
        trace.line ("%s", "ready");
    }

    ~Helper()
    {
        if (inputWatch != 0)
            g_source_remove (inputWatch);

        for (auto& [id, request] : pendingRequests)
            g_object_unref (request);

        for (auto& [id, decision] : pendingDecisions)
        {
            webkit_policy_decision_ignore (decision);
            g_object_unref (decision);
        }

        if (plug != nullptr)
            gtk_widget_destroy (plug);
        g_object_unref (view);
        g_object_unref (contentManager);
        g_object_unref (context);
    }

private:
    //==============================================================================
    // Output: blocking writes of whole frames. The plug-in reads them on a
    // thread of its own that does nothing else, so a write never waits long.
    void send (const std::vector<uint8_t>& frame, const void* rest = nullptr, size_t restSize = 0)
    {
        if (! writeFully (outFd, frame.data(), frame.size()) || (restSize > 0 && ! writeFully (outFd, rest, restSize)))
            gtk_main_quit();
    }

    //==============================================================================
    // Input: read as much as the pipe holds, frame by frame, without blocking
    // the main loop for the length of a large resource.
    static gboolean onInput (gint, GIOCondition, gpointer self)
    {
        auto& helper = *static_cast<Helper*> (self);

        if (helper.readAvailable())
            return G_SOURCE_CONTINUE;

        helper.inputWatch = 0;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    // False at end of file or on a broken stream.
    bool readAvailable()
    {
        for (;;)
        {
            uint8_t* target;
            size_t wanted;

            if (body == nullptr)
            {
                target = header + headerFill;
                wanted = sizeof (header) - headerFill;
            }
            else
            {
                target = body + bodyFill;
                wanted = bodySize - bodyFill;
            }

            const auto got = wanted == 0 ? 0 : ::read (inFd, target, wanted);

            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;

            if (got == 0 && wanted > 0)
                return false;

            if (body == nullptr)
            {
                headerFill += (size_t) got;

                if (headerFill < sizeof (header))
                    continue;

                bodySize = readFrameLength (header);

                if (bodySize == 0 || bodySize > maxPluginFrameBytes)
                    return false;

                body = static_cast<uint8_t*> (g_try_malloc (bodySize));

                if (body == nullptr)
                    return false;

                bodyFill = 0;
                continue;
            }

            bodyFill += (size_t) got;

            if (bodyFill < bodySize)
                continue;

            auto* frame = g_bytes_new_take (body, bodySize);
            body = nullptr;
            headerFill = 0;
            handleFrame (frame);
            g_bytes_unref (frame);
        }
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

                if (auto found = pendingRequests.find (id); reader.ok() && found != pendingRequests.end())
                {
                    auto* content = g_bytes_new_from_bytes (frame, (gsize) (reader.restData() - data), reader.restSize());
                    answer (found->second, status, mime, content);
                    g_bytes_unref (content);
                    g_object_unref (found->second);
                    pendingRequests.erase (found);
                }
                break;
            }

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
            auto* empty = g_bytes_new (nullptr, 0);
            helper.answer (request, 404, {}, empty);
            g_bytes_unref (empty);
            return;
        }

        const auto id = ++helper.lastId;
        helper.trace.line ("request %s", webkit_uri_scheme_request_get_path (request));
        helper.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
        helper.send (FrameWriter ((uint8_t) HelperMessage::resourceRequest).u32 (id).text (uri).finish());
    }

    void answer (WebKitURISchemeRequest* request, uint16_t status, const std::string& mime, GBytes* content)
    {
        trace.line ("resource %s %u %s %zu", webkit_uri_scheme_request_get_path (request), (unsigned) status,
                    mime.c_str(), (size_t) g_bytes_get_size (content));

        auto* stream = g_memory_input_stream_new_from_bytes (content);
        auto* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (content));
        g_object_unref (stream);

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
    }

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

    int inFd, outFd;
    Trace trace;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    guint inputWatch = 0;
    uint32_t lastId = 0;
    std::map<uint32_t, WebKitURISchemeRequest*> pendingRequests;
    std::map<uint32_t, WebKitPolicyDecision*> pendingDecisions;
    std::deque<gint64> recentCrashes;

    uint8_t header[4] {};
    size_t headerFill = 0;
    uint8_t* body = nullptr;
    size_t bodySize = 0;
    size_t bodyFill = 0;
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

    // The plug-in embeds the view through XEmbed, which needs X11 (XWayland
    // on a Wayland desktop).
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
    {
        std::fprintf (stderr, "korvanel-webview: cannot open the display\n");
        return 3;
    }

    if (probe)
        return 0;

    if (inFd < 0 || outFd < 0 || dataFolder.empty())
    {
        std::fprintf (stderr, "korvanel-webview: --in, --out and --data-dir are required\n");
        return 2;
    }

    // The page's processes must not hold the pipes open: the plug-in waits
    // for their end of file.
    ::fcntl (inFd, F_SETFD, FD_CLOEXEC);
    ::fcntl (outFd, F_SETFD, FD_CLOEXEC);
    g_unix_set_fd_nonblocking (inFd, TRUE, nullptr);
    g_unix_set_fd_nonblocking (outFd, FALSE, nullptr);

    {
        Helper helper (inFd, outFd, dataFolder);
        gtk_main();
    }

    return 0;
}
