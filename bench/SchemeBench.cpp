// The bare WebKitGTK custom-scheme path, the yardstick for the web view's own:
// a page in a WebKitWebView (same settings as the helper's) reads a 160 MiB
// body that a URI scheme handler answers from memory with a
// GMemoryInputStream, the page's own clock timing the first bytes and the
// whole body. Prints the rate, the time to the first bytes and the peak
// memory of this process (UI side) beyond the body it serves.
//
//   korvanel_scheme_bench      (needs a display; run_webview_bench.py runs it
//                               beside the web view's benchmark)

#include "StreamReadScript.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// This is 167,772,160 bytes, which a double holds exactly, so the size the page reports as a
// JavaScript number can be compared for equality in onResult.
constexpr gsize bigBytes = 160u * 1024u * 1024u;
constexpr int runs = 3;

// One instance lives on main's stack and reaches both callbacks as their user data pointer. It
// must outlive gtk_main, and needs no lock because the callbacks run on the main loop's thread.
struct Bench
{
    GBytes* big = nullptr;
    std::string page;
    // These grow together, one entry for each run whose body arrived whole; a run that fell short
    // adds to `failures` instead.
    std::vector<double> rates, firstBytes, peaks;
    long residentBefore = 0;
    int failures = 0;
};

// Returns the number after the field name in KiB, or 0 when the file or the field is missing.
// `field` includes the colon; atol then skips the padding and stops at the unit, so "VmRSS:
// 204800 kB" gives 204800.
long statusKiB (const char* field)
{
    long value = 0;

    if (auto* file = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof (line), file) != nullptr)
            if (std::strncmp (line, field, std::strlen (field)) == 0)
                value = std::atol (line + std::strlen (field));
        std::fclose (file);
    }

    return value;
}

// Writing 5 makes the kernel lower VmHWM to the present resident size, so a later reading covers
// only what came after. If the file can't be opened, the old peak stays.
void resetPeak()
{
    if (auto* file = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", file);
        std::fclose (file);
    }
}

// The stream holds its own reference to `body` and reads from it without a copy. The caller keeps
// its reference, and the two objects created here are released once the request has taken them.
void answer (WebKitURISchemeRequest* request, GBytes* body, const char* mime)
{
    auto* stream = g_memory_input_stream_new_from_bytes (body);
    auto* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (body));
    webkit_uri_scheme_response_set_content_type (response, mime);
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

void onRequest (WebKitURISchemeRequest* request, gpointer data)
{
    auto& bench = *static_cast<Bench*> (data);
    const std::string path = webkit_uri_scheme_request_get_path (request);

    if (path == "/big")
    {
        answer (request, bench.big, "video/mp4");
        return;
    }

    // Any path other than /big gets the page. g_bytes_new copies the text, and the stream's
    // reference keeps that copy alive after the unref below.
    auto* page = g_bytes_new (bench.page.data(), bench.page.size());
    answer (request, page, "text/html");
    g_bytes_unref (page);
}

// Takes a copy so that sorting leaves the caller's order alone. Three values give index 1, the
// middle one; an even count gives the upper of the two middle values.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void onResult (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& bench = *static_cast<Bench*> (data);
    auto* value = webkit_javascript_result_get_js_value (result);
    // Each property getter returns a new reference, hence the three unrefs below.
    auto* size = jsc_value_object_get_property (value, "size");
    auto* ms = jsc_value_object_get_property (value, "ms");
    auto* first = jsc_value_object_get_property (value, "firstByteMs");

    if ((gsize) jsc_value_to_double (size) != bigBytes)
    {
        std::printf ("the 160 MiB body did not arrive whole\n");
        ++bench.failures;
    }
    else
    {
        // Decimal megabytes per second: a body read in 200 ms gives 167.77 / 0.2, about 839 MB/s.
        bench.rates.push_back ((double) bigBytes / 1.0e6 / (jsc_value_to_double (ms) / 1000.0));
        bench.firstBytes.push_back (jsc_value_to_double (first));
        // Must be read before resetPeak below wipes the mark. A peak of 512000 KiB over a baseline
        // of 409600 KiB gives 100 MiB.
        bench.peaks.push_back ((double) (statusKiB ("VmHWM:") - bench.residentBefore) / 1024.0);
    }

    g_object_unref (size);
    g_object_unref (ms);
    g_object_unref (first);

    // Failed runs count too, so the main loop also ends when a body falls short.
    if ((int) bench.rates.size() + bench.failures >= runs)
    {
        gtk_main_quit();
        return;
    }

    bench.residentBefore = statusKiB ("VmRSS:");
    resetPeak();
}

} // namespace

int main (int argc, char** argv)
{
    // Has to precede gtk_init_check, which opens the display.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        std::printf ("cannot open the display\n");
        return 1;
    }

    Bench bench;
    auto* bytes = static_cast<guint8*> (g_malloc (bigBytes));
    // Writing every byte makes the body resident before the first baseline is taken, so it doesn't
    // show up as growth.
    std::memset (bytes, 0x5a, bigBytes);
    bench.big = g_bytes_new_take (bytes, bigBytes);

    // Reads the body `runs` times in a row, reporting each run.
    bench.page = std::string ("<!doctype html><html><body><script>\"use strict\";") + korvanel::testing::streamReadScript
               + "(async () => { for (let i = 0; i < " + std::to_string (runs) + "; ++i)"
                 " window.webkit.messageHandlers.result.postMessage(await readBody('/big')); })();"
                 "</script></body></html>";

    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, "bench", onRequest, &bench, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "bench");

    auto* content = webkit_user_content_manager_new();
    // The detail after "::" must match the handler name registered below and the one the page's
    // script posts to. Connecting first means no message can arrive unheard.
    g_signal_connect (content, "script-message-received::result", G_CALLBACK (onResult), &bench);
    webkit_user_content_manager_register_script_message_handler (content, "result");

    // The context and the content manager can only be set at construction, so they are passed as
    // properties here.
    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    auto* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    webkit_settings_set_enable_webgl (settings, TRUE);

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 800, 600);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);

    bench.residentBefore = statusKiB ("VmRSS:");
    resetPeak();
    webkit_web_view_load_uri (view, "bench://bench/");
    // Blocks until onResult has counted the last run.
    gtk_main();

    std::printf ("bare WebKitGTK scheme, 160 MiB from a GMemoryInputStream: median %.0f MB/s, best %.0f MB/s; first bytes after median %.1f ms\n",
                 median (bench.rates), bench.rates.empty() ? 0.0 : *std::max_element (bench.rates.begin(), bench.rates.end()),
                 median (bench.firstBytes));
    std::printf ("  peak memory meanwhile: UI process +%.0f MiB over what it held before (the body itself is held throughout)\n",
                 bench.peaks.empty() ? 0.0 : *std::max_element (bench.peaks.begin(), bench.peaks.end()));
    return bench.failures == 0 && (int) bench.rates.size() == runs ? 0 : 1;
}
