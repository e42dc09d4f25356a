// Saving the sheet from the window: the picture at print size as PNG and the contours as
// SVG, into the user's pictures folder, while the ink goes on.
//
// How to use it (the app's main thread):
//   saver.start(gpu, engine, request, logical size, now);  // S, Ctrl+S, the "Save" row
//   saver.update(now);        // every update: one tile of GPU work at most, results in
//   saver.busy();             // frames must keep coming (work left, or a notice showing)
//   saver.notice(now);        // "Saving…", "Saved suvo-….png and .svg in ~/Pictures", or why not
//   saver.notice_folder(now); // the folder a success names, for a click to open it
// The GPU work (the copy of the store, the tiles) stays on the main thread as all GPU
// work does; encoding and writing the files run on a worker thread per save, so a frame
// never waits for them. The saver's destructor waits for the writes under way, so a
// closing window loses no sheet that was already drawn.
//
// At most MAXIMUM_SAVES_IN_FLIGHT saves are under way at once, from the press to the
// written files: each holds a print-size picture and its encoding, so a press beyond
// them is refused with a notice instead of queueing memory without end.
//
// The panel has one line for the notice (SaveNotices): a failure stays on it for its whole
// time, even while other saves work or succeed, and the success that came meanwhile
// follows it.
//
// What it does NOT do: it never overwrites a file (sheet_files), and never draws: the app
// puts the notice on screen.
#pragma once

#include "sheet/sheet_files.hpp"
#include "sheet/sheet_render.hpp"

#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace suvo {

// How long the notice of a finished save stays, seconds: long enough to read the file's
// and the folder's names and to reach for the notice to open the folder.
inline constexpr double SAVED_NOTICE_SECONDS = 8.0;
inline constexpr double FAILED_NOTICE_SECONDS = 6.0;
// How long a refused press says so, seconds.
inline constexpr double REFUSED_NOTICE_SECONDS = 3.0;
// Saves under way at once (each its GPU work, then its write); a press beyond is refused.
inline constexpr size_t MAXIMUM_SAVES_IN_FLIGHT = 2;
inline constexpr const char* STILL_SAVING = "Still saving: try again in a moment";

// What the notice line says about saves that ended, as a plain function of the times, so
// every rule is checked without a GPU or a clock. Failures are shown one after another,
// each for its own time from when it reaches the line; the latest success is shown after
// every failure's time is up, for its own time. A failure already waiting or showing is
// not added twice (its time starts again if it is the one showing).
class SaveNotices {
public:
    void failure(std::string text, double seconds, double now);
    // `folder`: where the files went, opened by a click on the notice.
    void success(std::string text, double now, std::string folder = {});
    // A new save starts: an earlier success has nothing more to say.
    void forget_success() { success_.reset(); }
    // Drops what has had its time (the answers don't depend on it; memory does).
    void expire(double now);
    std::optional<std::string> failure_at(double now) const;
    std::optional<std::string> success_at(double now) const;
    // The folder of the success showing at `now`, if one shows.
    std::optional<std::string> success_folder_at(double now) const;

private:
    struct Shown {
        std::string text;
        double seconds = 0.0;
        std::string folder;
    };
    double failures_end() const;
    std::deque<Shown> failures_;
    // When the first of failures_ reached the line; with none, when the last left it.
    double failures_from_ = -std::numeric_limits<double>::infinity();
    std::optional<Shown> success_;
    double success_came_ = 0.0;
};

// A folder as the notice names it: the home folder written "~".
std::string folder_for_people(const std::string& folder, const char* home);

// The sheet's files once the GPU has handed it back: encoded, named and written. The
// worker's whole job, a plain function so that it is tested without threads or GPU.
SavedSheet write_sheet(const std::string& folder, const std::string& stem, const vesmarin::Image& picture,
                       const SheetInk& ink, const TrayLook& look, double logical_width, double logical_height);

// Blocks of 4 MiB and more go back to the system as soon as they are freed, whatever was
// freed before (glibc's threshold otherwise slides up to 32 MiB and its arenas keep such
// blocks). The saver does it when it is made: its sheets are the program's large blocks
// that come and go.
void return_large_blocks();

class SheetSaver {
public:
    explicit SheetSaver(EnvLookup env);
    ~SheetSaver();
    SheetSaver(const SheetSaver&) = delete;
    SheetSaver& operator=(const SheetSaver&) = delete;

    // Starts saving the sheet as it stands now. A folder that can't be had fails at once.
    // With `copies`, the copy of the store is taken through the caller's store and read
    // buffer (which must outlive the save; the caller counts them).
    void start(vesmarin::Gpu& gpu, const Marbling& engine, const SheetRequest& request, double logical_width,
               double logical_height, double now, SheetCopyCache* copies = nullptr);
    void update(double now);
    // Waits for every save under way to end (GPU work and writes).
    void finish(double now);
    bool busy(double now) const;
    bool working() const { return !jobs_.empty() || !writes_.empty(); }
    // Saves under way: their GPU work, or their writes.
    size_t in_flight() const { return jobs_.size() + writes_.size(); }
    // The memory the saves under way hold: each sheet's copy of the store, its picture and
    // tiles while it is drawn, then its picture, contours and the PNG encoder's working
    // copy of the picture until they are written.
    uint64_t memory_bytes() const;
    std::optional<std::string> notice(double now) const;
    // The folder the notice names when it tells of a save that ended well: a click on the
    // notice opens it.
    std::optional<std::string> notice_folder(double now) const;
    // The folder and file names of the last save that ended well.
    const std::optional<std::string>& last_saved() const { return last_saved_; }
    // The request's tag of the last save that ended well (none before one did).
    const std::optional<uint64_t>& saved_tag() const { return saved_tag_; }

private:
    struct Job {
        std::unique_ptr<SheetRender> render;
        std::string folder, stem;
        TrayLook look;
        double logical_width = 0.0, logical_height = 0.0;
        bool announced = false;
        uint64_t tag = 0;
    };
    struct Write {
        std::future<SavedSheet> result;
        std::string folder;
        uint64_t tag = 0;
        // The sheet the worker writes (it holds another handle): for its memory only.
        std::shared_ptr<const SheetRender> sheet;
        uint64_t encoding = 0;  // the PNG encoder's working copy while it is written
    };
    void failed(const std::string& why, double now);
    void collect(double now, bool wait);

    EnvLookup env_;
    std::deque<Job> jobs_;
    std::deque<Write> writes_;
    SaveNotices notices_;
    std::optional<std::string> last_saved_;
    std::optional<uint64_t> saved_tag_;
};

}  // namespace suvo
