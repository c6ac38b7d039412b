// Index of this file:
// [SECTION] Start-up checks and window options
// [SECTION] Toolkit glue (clipboard, cursors)
// [SECTION] Drawing only what changed: the kept picture, the copied areas
// [SECTION] The shell: open, loop, close
#include "platform/window_shell.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_opengl_glext.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <malloc.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "embedded.h"
#include "platform/area_render.h"
#include "platform/frame_skip.h"
#include "platform/imgui_input.h"
#include "platform/posix_command_runner.h"
#include "platform/repaint_schedule.h"
#include "platform/sdl_input.h"
#include "platform/system_services.h"
#include "platform/ui_fonts.h"
#include "platform/window_commands.h"
#include "platform/window_title.h"

namespace dz {

//-----------------------------------------------------------------------------
// [SECTION] Start-up checks and window options
//-----------------------------------------------------------------------------

bool video_driver_usable(std::string_view driver, std::optional<std::string_view> requested) {
    if (driver.empty()) return false;
    if (driver != "offscreen" && driver != "dummy") return true;
    if (!requested) return false;
    // SDL_VIDEODRIVER may list several drivers, separated by commas.
    std::string_view rest = *requested;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name.size() == driver.size() &&
            std::equal(name.begin(), name.end(), driver.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

namespace {

// Continuous frames come at the display's refresh; at this pace when the refresh is unknown
// or the driver offers no vertical sync (a virtual display, software OpenGL), where nothing
// else would hold them back.
constexpr double kFallbackRefreshHz = 60.0;

std::string sdl_error() {
    const char* error = SDL_GetError();
    return error && *error ? std::string(error) : std::string("unknown error");
}

// Decodes the icon to 8-bit RGBA and sets it; a PNG that cannot be decoded leaves the window
// without an icon.
void set_window_icon(SDL_Window* window, std::span<const unsigned char> png) {
    if (png.empty()) png = assets::embedded("icon");
    if (png.empty() || png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (!pixels) return;
    if (SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    stbi_image_free(pixels);
}

bool positions_hidden() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "wayland") == 0;
}

struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
};

Borders window_borders(SDL_Window* window) {
    Borders borders;
    if (SDL_GetWindowBordersSize(window, &borders.top, &borders.left, &borders.bottom, &borders.right) != 0)
        return Borders{};
    return borders;
}

std::optional<std::pair<float, float>> outer_position(SDL_Window* window) {
    if (positions_hidden()) return std::nullopt;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const Borders borders = window_borders(window);
    return std::pair(static_cast<float>(x - borders.left), static_cast<float>(y - borders.top));
}

void move_outer_to(SDL_Window* window, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const Borders borders = window_borders(window);
    SDL_SetWindowPosition(window, static_cast<int>(std::lround(x)) + borders.left,
                          static_cast<int>(std::lround(y)) + borders.top);
}

int window_length(float points, int at_least) {
    if (!std::isfinite(points)) return at_least;
    return std::clamp(static_cast<int>(std::ceil(points)), at_least, 1 << 15);
}

void apply_commands(SDL_Window* window, const WindowCommands& commands) {
    if (commands.title) set_window_title(window, *commands.title);
    if (commands.min_inner_size)
        SDL_SetWindowMinimumSize(window, window_length(commands.min_inner_size->width, 1),
                                 window_length(commands.min_inner_size->height, 1));
    if (commands.inner_size)
        SDL_SetWindowSize(window, window_length(commands.inner_size->width, 1),
                          window_length(commands.inner_size->height, 1));
    if (commands.position) move_outer_to(window, commands.position->first, commands.position->second);
    if (commands.level) SDL_SetWindowAlwaysOnTop(window, *commands.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
    if (commands.maximized) {
        if (*commands.maximized)
            SDL_MaximizeWindow(window);
        else
            SDL_RestoreWindow(window);
    }
}

// The shortest time between two frames: one refresh of the window's display, or of the
// fallback pace without vertical sync.
double frame_interval(SDL_Window* window, bool vertical_sync) {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(window);
    if (vertical_sync && display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        return 1.0 / mode.refresh_rate;
    return 1.0 / kFallbackRefreshHz;
}

// Processor time of the whole process (the software renderer's threads too), in seconds.
double process_cpu_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Whether a window of the toolkit has not yet settled: it stays hidden for a frame while it
// measures itself, or fits its size to new content over the next frames.
bool toolkit_settling() {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->WasActive && !window->Active) continue;
        if (window->HiddenFramesCanSkipItems > 0 || window->HiddenFramesCannotSkipItems > 0 ||
            window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0)
            return true;
    }
    return false;
}

WindowInfo read_window_info(SDL_Window* window, int drawable_width) {
    WindowInfo info;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    info.inner_width = static_cast<float>(width);
    info.inner_height = static_cast<float>(height);
    info.pixels_per_point = width > 0 && drawable_width > 0 ? static_cast<float>(drawable_width) / width : 1.0f;
    info.ui_scale = kUiZoom;
    if (auto position = outer_position(window)) {
        info.outer_position = Point{position->first, position->second};
        const Borders borders = window_borders(window);
        info.outer_size = Point{static_cast<float>(width + borders.left + borders.right),
                                static_cast<float>(height + borders.top + borders.bottom)};
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds;
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0)
        info.monitor_size = Point{static_cast<float>(bounds.w), static_cast<float>(bounds.h)};
    const Uint32 flags = SDL_GetWindowFlags(window);
    info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    info.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    return info;
}

//-----------------------------------------------------------------------------
// [SECTION] Toolkit glue (clipboard, cursors)
//-----------------------------------------------------------------------------

char* g_clipboard_text = nullptr;  // SDL's copy, kept until the toolkit asks again

const char* get_clipboard_text(void*) {
    if (g_clipboard_text) SDL_free(g_clipboard_text);
    g_clipboard_text = SDL_GetClipboardText();
    return g_clipboard_text;
}

void set_clipboard_text(void*, const char* text) { SDL_SetClipboardText(text); }

class Cursors {
public:
    Cursors() {
        cursors_[ImGuiMouseCursor_Arrow] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        cursors_[ImGuiMouseCursor_TextInput] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
        cursors_[ImGuiMouseCursor_ResizeAll] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
        cursors_[ImGuiMouseCursor_ResizeNS] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
        cursors_[ImGuiMouseCursor_ResizeEW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
        cursors_[ImGuiMouseCursor_ResizeNESW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
        cursors_[ImGuiMouseCursor_ResizeNWSE] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
        cursors_[ImGuiMouseCursor_Hand] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        cursors_[ImGuiMouseCursor_NotAllowed] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
    }
    ~Cursors() {
        for (SDL_Cursor* cursor : cursors_)
            if (cursor) SDL_FreeCursor(cursor);
    }
    Cursors(const Cursors&) = delete;
    Cursors& operator=(const Cursors&) = delete;

    void show(ImGuiMouseCursor wanted) {
        if (wanted == shown_) return;
        shown_ = wanted;
        if (wanted == ImGuiMouseCursor_None) {
            SDL_ShowCursor(SDL_FALSE);
            return;
        }
        SDL_Cursor* cursor = wanted >= 0 && wanted < ImGuiMouseCursor_COUNT ? cursors_[wanted] : nullptr;
        SDL_SetCursor(cursor ? cursor : cursors_[ImGuiMouseCursor_Arrow]);
        SDL_ShowCursor(SDL_TRUE);
    }

private:
    std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors_{};
    ImGuiMouseCursor shown_ = ImGuiMouseCursor_Arrow;
};

//-----------------------------------------------------------------------------
// [SECTION] Drawing only what changed: the kept picture, the copied areas
//-----------------------------------------------------------------------------

// The frame's picture, kept in a texture between frames, so that a frame redraws only the
// areas where it differs from the last one and then copies the whole picture to the window.
// Without framebuffer objects (or when one cannot be made) every frame is drawn whole into the
// window.
class KeptPicture {
public:
    KeptPicture() {
        gen_ = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
        delete_ = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        bind_ = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
        attach_ = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
        status_ = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
        blit_ = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
        usable_ = gen_ && delete_ && bind_ && attach_ && status_ && blit_;
    }
    ~KeptPicture() { release(); }
    KeptPicture(const KeptPicture&) = delete;
    KeptPicture& operator=(const KeptPicture&) = delete;

    // Binds the kept picture of `width` × `height` pixels as the target; false when there is
    // none (the frame is then drawn whole into the window). A new picture holds nothing yet:
    // `fresh` tells the caller to draw it whole.
    bool bind(int width, int height, bool& fresh) {
        fresh = false;
        if (!usable_ || width <= 0 || height <= 0) return false;
        if (width != width_ || height != height_) {
            release();
            glGenTextures(1, &texture_);
            glBindTexture(GL_TEXTURE_2D, texture_);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            gen_(1, &framebuffer_);
            bind_(GL_FRAMEBUFFER, framebuffer_);
            attach_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
            if (status_(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                bind_(GL_FRAMEBUFFER, 0);
                release();
                usable_ = false;
                return false;
            }
            width_ = width;
            height_ = height;
            fresh = true;
        }
        bind_(GL_FRAMEBUFFER, framebuffer_);
        return true;
    }

    // Copies the whole kept picture to the window's back buffer.
    void present_to_window() {
        bind_(GL_READ_FRAMEBUFFER, framebuffer_);
        bind_(GL_DRAW_FRAMEBUFFER, 0);
        blit_(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        bind_(GL_FRAMEBUFFER, 0);
    }

private:
    void release() {
        if (framebuffer_) delete_(1, &framebuffer_);
        if (texture_) glDeleteTextures(1, &texture_);
        framebuffer_ = texture_ = 0;
        width_ = height_ = 0;
    }

    PFNGLGENFRAMEBUFFERSPROC gen_ = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_ = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_ = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach_ = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status_ = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit_ = nullptr;
    bool usable_ = false;
    GLuint framebuffer_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
};

// Whether the current GL context draws on the processor.
bool software_renderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                        std::strstr(renderer, "Software Rasterizer"));
}

// On X11 with a software renderer: a frame that changed in a few areas is drawn over the
// window's back buffer only there, and just those areas are copied to the window
// (GLX_MESA_copy_sub_buffer), so neither a full copy of the picture nor a full buffer swap is
// paid per frame. A frame drawn whole is swapped in as usual; the software renderer's swap
// copies the back buffer to the window and keeps it, so the back buffer always holds the last
// picture presented. Its size follows the window's only from a swap on, so after a size change
// the frame is swapped in whole, and the next one too.
class SubBufferCopy {
public:
    SubBufferCopy() {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::strcmp(driver, "x11") != 0 || !software_renderer()) return;
        using CurrentDisplay = void* (*)();
        using CurrentDrawable = unsigned long (*)();
        using Extensions = const char* (*)(void*, int);
        const auto current_display = reinterpret_cast<CurrentDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
        const auto current_drawable = reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
        const auto extensions = reinterpret_cast<Extensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
        copy_ = reinterpret_cast<Copy>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
        if (!current_display || !current_drawable || !extensions || !copy_) return;
        display_ = current_display();
        drawable_ = current_drawable();
        const char* names = display_ ? extensions(display_, 0) : nullptr;
        usable_ = drawable_ != 0 && names && std::strstr(names, "GLX_MESA_copy_sub_buffer");
    }
    bool usable() const { return usable_; }
    // Copies `area` of the back buffer to the window (an implicit flush comes first).
    void copy(const PixelRect& area, int framebuffer_height) {
        copy_(display_, drawable_, area.x0, framebuffer_height - area.y1, area.x1 - area.x0, area.y1 - area.y0);
    }

private:
    using Copy = void (*)(void*, unsigned long, int, int, int, int);
    Copy copy_ = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
    bool usable_ = false;
};

//-----------------------------------------------------------------------------
// [SECTION] The shell: open, loop, close
//-----------------------------------------------------------------------------

// Owns SDL, the window, the GL context and the toolkit's context; releases them in reverse.
class Shell {
public:
    ~Shell() {
        picture_.reset();
        if (imgui_renderer_) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_) ImGui::DestroyContext(imgui_);
        if (g_clipboard_text) {
            SDL_free(g_clipboard_text);
            g_clipboard_text = nullptr;
        }
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        if (sdl_) SDL_Quit();
    }

    Status open(const ShellOptions& options);
    Status run(const StartCallback& start);

private:
    bool handle_event(SDL_Event& event);
    void draw_frame(const FrameCallback& frame, ShellServices& services);
    void refresh_fonts_if_needed(int drawable_width);

    bool sdl_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    bool imgui_renderer_ = false;
    float fonts_pixels_per_point_ = 0;
    std::optional<std::pair<float, float>> start_position_;
    bool start_position_settled_ = false;

    Uint32 wake_event_ = 0;
    SystemClock clock_;
    SdlClipboard clipboard_;
    PosixCommandRunner commands_;
    SystemPaths paths_;
    std::shared_ptr<ShellRepaint> repaint_;
    std::unique_ptr<RecordingWindowPort> window_port_;
    SdlInputGatherer gatherer_{kUiZoom};
    ImGuiInputFeed feed_;
    std::unique_ptr<Cursors> cursors_;
    std::unique_ptr<KeptPicture> picture_;
    std::unique_ptr<SubBufferCopy> sub_buffer_;
    RepeatedFrameFilter repeated_frames_;
    FramePace pace_;
    bool widget_focus_ = false;
    bool vertical_sync_ = false;
    int presented_width_ = 0, presented_height_ = 0;  // the framebuffer of the last frame presented
    bool whole_next_frame_ = false;
    double last_frame_start_ = -1e9;
    bool running_ = true;
    bool follow_up_frame_ = false;
};

Status Shell::open(const ShellOptions& options) {
    // The window class: SDL reads it from the environment when it creates the window.
    setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 0);
    SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail("cannot start the video system: " + sdl_error());
    sdl_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    if (!video_driver_usable(driver ? driver : "",
                             requested ? std::optional<std::string_view>(requested) : std::nullopt))
        return fail(std::string("no display to open the window on (video driver \"") + (driver ? driver : "") + "\")");

    // The software renderer's threads (where it is the one that runs; others ignore this): a
    // frame gives it little to draw (the lanes come as a picture made in memory), and beyond two
    // threads they cost more in waking each other for every frame than they save. Unless the
    // user chose a number.
    setenv("LP_NUM_THREADS", "2", 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    const int x = options.position && std::isfinite(options.position->first)
                      ? static_cast<int>(std::lround(options.position->first))
                      : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    const int y = options.position && std::isfinite(options.position->second)
                      ? static_cast<int>(std::lround(options.position->second))
                      : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    start_position_ = options.position;
    window_ = SDL_CreateWindow(options.title.c_str(), x, y, window_length(options.inner_width, 1),
                               window_length(options.inner_height, 1),
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!window_) return fail("cannot open the window: " + sdl_error());
    set_window_title(window_, options.title);
    SDL_SetWindowMinimumSize(window_, window_length(options.min_inner_width, 1),
                             window_length(options.min_inner_height, 1));
    set_window_icon(window_, options.icon_png);

    gl_ = SDL_GL_CreateContext(window_);
    const char* glsl_version = "#version 150";
    if (!gl_) {
        // Drivers without core profiles: an OpenGL 3.0 context serves the renderer as well.
        const std::string core_error = sdl_error();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
        gl_ = SDL_GL_CreateContext(window_);
        glsl_version = "#version 130";
        if (!gl_) return fail("cannot create an OpenGL 3 context: " + core_error);
    }
    SDL_GL_MakeCurrent(window_, gl_);
    vertical_sync_ = SDL_GL_SetSwapInterval(1) == 0;  // vertical sync where the driver offers it
    // A software renderer takes and frees megabytes of working memory for every frame it
    // draws. Returned to the system at once, each frame's memory comes back as fresh pages the
    // kernel must clear, at times costing more than the drawing: keep up to 64 MiB of it.
    if (software_renderer()) mallopt(M_TRIM_THRESHOLD, 64 << 20);

    IMGUI_CHECKVERSION();
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.GetClipboardTextFn = get_clipboard_text;
    io.SetClipboardTextFn = set_clipboard_text;
    ImGuiInputFeed::configure(io);
    ImGui::StyleColorsDark();
    if (!ImGui_ImplOpenGL3_Init(glsl_version)) return fail("cannot prepare the OpenGL renderer");
    imgui_renderer_ = true;
    int drawable_width = 0, drawable_height = 0;
    SDL_GL_GetDrawableSize(window_, &drawable_width, &drawable_height);
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    fonts_pixels_per_point_ = width > 0 && drawable_width > 0 ? static_cast<float>(drawable_width) / width : 1.0f;
    if (Status fonts = load_ui_fonts(fonts_pixels_per_point_ * kUiZoom); !fonts.ok()) return fonts;

    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<Uint32>(-1)) return fail("cannot register the repaint event: " + sdl_error());
    repaint_ = std::make_shared<ShellRepaint>([this] { return clock_.monotonic_seconds(); },
                                              sdl_wake_function(wake_event_));
    window_port_ = std::make_unique<RecordingWindowPort>([this] { return outer_position(window_); });
    cursors_ = std::make_unique<Cursors>();
    picture_ = std::make_unique<KeptPicture>();
    sub_buffer_ = std::make_unique<SubBufferCopy>();
    SDL_ShowWindow(window_);
    return Ok{};
}

bool Shell::handle_event(SDL_Event& event) {
    if (event.type == wake_event_) {
        repaint_->wake_received();
        return false;  // the due repaint decides
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
        gatherer_.set_modifiers(static_cast<Uint16>(SDL_GetModState()));
    // The window system may have lost what the window showed: present the next frame.
    if (event.type == SDL_WINDOWEVENT && event.window.event != SDL_WINDOWEVENT_MOVED) repeated_frames_.invalidate();
    const bool input = gatherer_.add(event);
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
    return input;
}

void Shell::refresh_fonts_if_needed(int drawable_width) {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    if (width <= 0 || drawable_width <= 0) return;
    const float pixels_per_point = static_cast<float>(drawable_width) / width;
    if (std::fabs(pixels_per_point - fonts_pixels_per_point_) < 0.01f) return;
    if (load_ui_fonts(pixels_per_point * kUiZoom).ok()) {
        fonts_pixels_per_point_ = pixels_per_point;
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        repeated_frames_.invalidate();
    }
}

void Shell::draw_frame(const FrameCallback& frame, ShellServices& services) {
    int drawable_width = 0, drawable_height = 0;
    SDL_GL_GetDrawableSize(window_, &drawable_width, &drawable_height);
    refresh_fonts_if_needed(drawable_width);

    const double now = clock_.monotonic_seconds();
    FrameInput input = gatherer_.take();
    input.time = now;
    input.delta_time = last_frame_start_ > 0 ? now - last_frame_start_ : 1.0 / 60.0;
    input.window = read_window_info(window_, drawable_width);
    input.widget_has_keyboard_focus = widget_focus_;
    last_frame_start_ = now;
    repaint_->take_due(now);

    ImGuiIO& io = ImGui::GetIO();
    ShellFrame shell_frame(input, services, [&] {
        feed_.feed(input, static_cast<float>(drawable_width), static_cast<float>(drawable_height), io);
        // The renderer draws into display size × scale, truncated: a scale a hair short would
        // leave it a row short of the window.
        io.DisplayFramebufferScale = ImVec2(exact_framebuffer_scale(io.DisplaySize.x, drawable_width),
                                            exact_framebuffer_scale(io.DisplaySize.y, drawable_height));
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
    });
    if (frame) frame(shell_frame);
    shell_frame.begin_ui();
    ImGui::Render();

    // A frame that shows exactly what is on screen is neither rendered nor presented (the
    // steady pace of the input meters often draws nothing new); one that changes a little (a
    // playhead, a meter) is rendered only where it changed, over the kept picture of the last
    // one, leaving there exactly what rendering it whole would. The window is cleared to the
    // panels' colour, so the panels need not fill themselves.
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    ImDrawData& draw_data = *ImGui::GetDrawData();
    const bool resized = drawable_width != presented_width_ || drawable_height != presented_height_;
    if (resized || std::exchange(whole_next_frame_, false)) repeated_frames_.invalidate();
    const std::vector<PixelRect> areas = repeated_frames_.changed_areas(draw_data, drawable_width, drawable_height,
                                                                        ImGui::ColorConvertFloat4ToU32(clear));
    const bool changed = !areas.empty();
    if (changed) {
        glViewport(0, 0, drawable_width, drawable_height);
        bool fresh = false;
        const bool whole = areas.size() == 1 && areas.front() == PixelRect{0, 0, drawable_width, drawable_height};
        if (sub_buffer_->usable() && !whole && render_areas(draw_data, areas, clear)) {
            // Copied once, as the rectangle around every changed area (a copy costs little
            // next to drawing), so each presented frame is one copy.
            PixelRect around = areas.front();
            for (const PixelRect& area : areas)
                around = {std::min(around.x0, area.x0), std::min(around.y0, area.y0), std::max(around.x1, area.x1),
                          std::max(around.y1, area.y1)};
            sub_buffer_->copy(around, drawable_height);
        } else {
            if (!sub_buffer_->usable() && picture_->bind(drawable_width, drawable_height, fresh)) {
                if (whole || fresh || !render_areas(draw_data, areas, clear)) render_whole(draw_data, clear);
                picture_->present_to_window();
            } else {
                // The whole picture, swapped in (see SubBufferCopy), or drawn straight into the
                // window where no picture can be kept.
                render_whole(draw_data, clear);
            }
            SDL_GL_SwapWindow(window_);
        }
        // The window system may give the back buffer its new size only at this swap: the next
        // frame is drawn whole and swapped in too.
        if (resized) whole_next_frame_ = true;
        presented_width_ = drawable_width;
        presented_height_ = drawable_height;
    }
    cursors_->show(io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor());
    widget_focus_ = io.WantTextInput;

    // A window opened beside another one: once the window system has framed it, its outer
    // corner goes where it was asked to be.
    if (start_position_ && !start_position_settled_ && input.window.outer_position) {
        const Borders borders = window_borders(window_);
        if (borders.top > 0 || borders.left > 0) {
            start_position_settled_ = true;
            move_outer_to(window_, start_position_->first, start_position_->second);
        }
    }

    const WindowCommands commands = window_port_->take();
    apply_commands(window_, commands);
    if (window_closes(input.close_requested, commands)) running_ = false;
    // Every frame that may change what is shown is followed by the frame that shows it: after
    // input (hover, a press), after the release of a quick tap held back from the frame before,
    // while a window of the toolkit settles its size, and after any frame that drew something
    // new (the frame's actions run after its drawing, and the toolkit shows some changes, such
    // as an opened pop-up or a resized window, a frame late). Frames stop once one draws
    // exactly what its predecessor drew.
    follow_up_frame_ = !input.events.empty() || feed_.released_held_back() || feed_.holds_releases() || changed ||
                       toolkit_settling();
}

Status Shell::run(const StartCallback& start) {
    ShellServices services{*window_port_, repaint_, clock_, clipboard_, commands_, paths_, {}};
    FrameCallback frame = start ? start(services) : FrameCallback{};
    bool events_pending = true;  // the first frame comes at once
    while (running_) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) events_pending |= handle_event(event);
        events_pending |= std::exchange(follow_up_frame_, false);
        // Announce the sleep before reading the due time: a request that comes in between
        // then wakes the wait.
        repaint_->set_sleeping(true);
        const double now = clock_.monotonic_seconds();
        const std::optional<double> due = repaint_->peek_due();
        const std::optional<double> poll = repaint_->peek_poll();
        std::optional<double> wanted = due;
        if (poll) wanted = wanted ? std::min(*wanted, *poll) : *poll;
        const double interval = pace_.interval(frame_interval(window_, vertical_sync_));
        const NextFrame next = next_frame(FrameSchedule{now, wanted, events_pending, last_frame_start_, interval});
        if (next.draw) {
            repaint_->set_sleeping(false);
            // Only a look fell due: the frame's poll decides whether there is anything to draw.
            const bool only_look = !events_pending && !(due && *due <= now);
            if (only_look) {
                repaint_->take_poll();
                if (services.poll && !services.poll()) continue;
            }
            events_pending = false;
            const double cpu_before = process_cpu_seconds();
            draw_frame(frame, services);
            pace_.note(process_cpu_seconds() - cpu_before);
            continue;
        }
        int got = 0;
        if (!next.wait)
            got = SDL_WaitEvent(&event);
        else
            got = SDL_WaitEventTimeout(&event, std::max(1, static_cast<int>(std::ceil(*next.wait * 1000.0))));
        repaint_->set_sleeping(false);
        if (got) events_pending |= handle_event(event);
    }
    // The application goes before the window and the toolkit it drew with.
    frame = FrameCallback{};
    repaint_->detach();
    return Ok{};
}

}  // namespace

Status run_shell(const ShellOptions& options, StartCallback start) {
    Shell shell;
    if (Status opened = shell.open(options); !opened.ok()) return opened;
    return shell.run(start);
}

Status run_shell(const ShellOptions& options, FrameCallback frame) {
    return run_shell(options, StartCallback([frame = std::move(frame)](ShellServices&) { return frame; }));
}

}  // namespace dz
