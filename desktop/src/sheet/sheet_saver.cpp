// The save from the window: GPU work on the main thread, encoding and writing on a worker,
// and the notice the panel shows.
#include "sheet/sheet_saver.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace suvo {

SavedSheet write_sheet(const std::string& folder, const std::string& stem, const vesmarin::Image& picture,
                       const SheetInk& ink, const TrayLook& look, double logical_width, double logical_height) {
    SavedSheet result;
    try {
        std::string why;
        auto png = vesmarin::encode_image(picture, vesmarin::ImageFormat::Png, why);
        if (!png) {
            result.error = why;
            return result;
        }
        const std::string svg = sheet_svg(ink, look, logical_width, logical_height);
        const SheetFile files[] = {
            {".png", *png},
            {".svg", {reinterpret_cast<const uint8_t*>(svg.data()), svg.size()}},
        };
        return write_sheet_files(folder, stem, files);
    } catch (const std::bad_alloc&) {
        result.error = "not enough memory to encode the sheet";
        return result;
    }
}

void SaveNotices::failure(std::string text, double seconds, double now) {
    expire(now);
    if (failures_.empty()) failures_from_ = now;
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (failures_[i].text != text) continue;
        if (i == 0) failures_from_ = now;
        return;
    }
    failures_.push_back({std::move(text), seconds});
}

std::string folder_for_people(const std::string& folder, const char* home) {
    std::string h = home ? home : "";
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h.size() > 1 && h.front() == '/' && folder.starts_with(h) && (folder.size() == h.size() || folder[h.size()] == '/'))
        return std::string("~").append(folder, h.size(), std::string::npos);
    return folder;
}

void SaveNotices::success(std::string text, double now, std::string folder) {
    expire(now);
    success_ = Shown{std::move(text), SAVED_NOTICE_SECONDS, std::move(folder)};
    success_came_ = now;
}

double SaveNotices::failures_end() const {
    double end = failures_from_;
    for (const Shown& f : failures_) end += f.seconds;
    return end;
}

void SaveNotices::expire(double now) {
    while (!failures_.empty() && now >= failures_from_ + failures_.front().seconds) {
        failures_from_ += failures_.front().seconds;
        failures_.pop_front();
    }
    if (success_ && now >= std::max(success_came_, failures_end()) + success_->seconds) success_.reset();
}

std::optional<std::string> SaveNotices::failure_at(double now) const {
    double from = failures_from_;
    for (const Shown& f : failures_) {
        if (now >= from && now < from + f.seconds) return f.text;
        from += f.seconds;
    }
    return std::nullopt;
}

std::optional<std::string> SaveNotices::success_at(double now) const {
    if (!success_) return std::nullopt;
    // After every failure's time: a success never pushes a failure off the line.
    const double from = std::max(success_came_, failures_end());
    if (now >= from && now < from + success_->seconds) return success_->text;
    return std::nullopt;
}

std::optional<std::string> SaveNotices::success_folder_at(double now) const {
    if (!success_at(now) || success_->folder.empty()) return std::nullopt;
    return success_->folder;
}

void return_large_blocks() {
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to the size of each large block freed (up to 32 MiB):
    // after a sheet's picture, encoding and contours come and go, blocks of that size are
    // carved from the heap and the writers' arenas, which keep them when freed, so the
    // resident memory grew save after save. A fixed threshold ends the sliding: every
    // block from 4 MiB goes back to the system when freed. Process-wide, set once.
    static const bool set = mallopt(M_MMAP_THRESHOLD, 4 << 20) == 1;
    (void)set;
#endif
}

SheetSaver::SheetSaver(EnvLookup env) : env_(std::move(env)) { return_large_blocks(); }

SheetSaver::~SheetSaver() {
    // Sheets already handed to a worker are written out; GPU work not yet done is let go
    // (the device may be gone with the app that owns it), and says so.
    for (size_t i = 0; i < jobs_.size(); ++i)
        std::fputs("[vesmarin-native] the sheet didn't save: the GPU went away before it was drawn\n", stderr);
    for (auto& w : writes_)
        if (w.result.valid()) w.result.wait();
}

void SheetSaver::failed(const std::string& why, double now) {
    std::fprintf(stderr, "[vesmarin-native] the sheet didn't save: %s\n", why.c_str());
    notices_.failure("Not saved: " + why, FAILED_NOTICE_SECONDS, now);
}

void SheetSaver::start(vesmarin::Gpu& gpu, const Marbling& engine, const SheetRequest& request,
                       double logical_width, double logical_height, double now, SheetCopyCache* copies) {
    if (in_flight() >= MAXIMUM_SAVES_IN_FLIGHT) {
        std::fprintf(stderr, "[vesmarin-native] the sheet isn't saved: %zu saves are still under way\n", in_flight());
        notices_.failure(STILL_SAVING, REFUSED_NOTICE_SECONDS, now);
        return;
    }
    notices_.forget_success();
    PicturesFolder folder = pictures_folder(env_);
    if (!folder.path) {
        failed(folder.error, now);
        return;
    }
    Job job;
    job.folder = *folder.path;
    job.stem = sheet_stem(std::time(nullptr));
    job.look = request.look;
    job.logical_width = logical_width;
    job.logical_height = logical_height;
    job.tag = request.tag;
    job.render = std::make_unique<SheetRender>(gpu, engine, request, copies);
    std::fprintf(stderr, "[vesmarin-native] saving the sheet (%ux%u) into %s…\n", request.width, request.height,
                 job.folder.c_str());
    jobs_.push_back(std::move(job));
}

void SheetSaver::collect(double now, bool wait) {
    bool collected = false;
    while (!writes_.empty()) {
        Write& w = writes_.front();
        if (!wait && w.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
        SavedSheet saved = w.result.get();
        collected = true;
        if (!saved.error.empty()) {
            failed(saved.error, now);
        } else {
            std::string names;
            for (size_t i = 0; i < saved.names.size(); ++i) names += (i ? " and " : "") + saved.names[i];
            std::fprintf(stderr, "[vesmarin-native] saved %s in %s\n", names.c_str(), w.folder.c_str());
            // The file and where it is: the line on standard error is for nobody at a window.
            std::string text = "Saved " + (saved.names.empty() ? std::string("the sheet") : saved.names.front());
            for (size_t i = 1; i < saved.names.size(); ++i) {
                const std::string& other = saved.names[i];
                const size_t dot = other.rfind('.');
                text += " and " + (dot == std::string::npos ? other : other.substr(dot));
            }
            text += " in " + folder_for_people(w.folder, env_("HOME"));
            notices_.success(std::move(text), now, w.folder);
            last_saved_ = w.folder + "/" + (saved.names.empty() ? std::string() : saved.names.front());
            saved_tag_ = w.tag;
        }
        writes_.pop_front();
    }
#if defined(__GLIBC__)
    // The writers' arenas keep what encoding a sheet freed in blocks below the mmap
    // threshold: with the last sheet written, their free pages go back to the system.
    if (collected && writes_.empty() && jobs_.empty()) malloc_trim(0);
#endif
}

void SheetSaver::update(double now) {
    // One save's GPU work at a time, one tile a frame; the others wait their turn with
    // their copies of the store already taken, down to its live part.
    for (size_t i = 1; i < jobs_.size(); ++i) jobs_[i].render->take_store();
    while (!jobs_.empty()) {
        Job& job = jobs_.front();
        const auto status = job.render->advance(false);
        if (status == SheetRender::Working) break;
        if (status == SheetRender::Failed) {
            failed(job.render->error(), now);
        } else {
            // The picture and the contours move to the worker with everything it needs.
            auto render = std::shared_ptr<SheetRender>(std::move(job.render));
            Write w;
            w.folder = job.folder;
            w.tag = job.tag;
            w.sheet = render;
            w.encoding = vesmarin::encoding_bytes(render->picture().width, render->picture().height,
                                                  vesmarin::ImageFormat::Png);
            w.result = std::async(std::launch::async, [render, folder = job.folder, stem = job.stem, look = job.look,
                                                       lw = job.logical_width, lh = job.logical_height] {
                return write_sheet(folder, stem, render->picture(), render->ink(), look, lw, lh);
            });
            writes_.push_back(std::move(w));
        }
        jobs_.pop_front();
    }
    collect(now, false);
    notices_.expire(now);
}

void SheetSaver::finish(double now) {
    while (!jobs_.empty()) {
        jobs_.front().render->advance(true);
        update(now);
    }
    collect(now, true);
}

uint64_t SheetSaver::memory_bytes() const {
    uint64_t sum = 0;
    for (const Job& job : jobs_) sum += job.render->memory_bytes();
    // The worker only reads the sheet: its figures stand still while it is written.
    for (const Write& w : writes_) sum += w.sheet->memory_bytes() + w.encoding;
    return sum;
}

bool SheetSaver::busy(double now) const { return working() || notice(now).has_value(); }

std::optional<std::string> SheetSaver::notice_folder(double now) const {
    if (notices_.failure_at(now) || working()) return std::nullopt;
    return notices_.success_folder_at(now);
}

std::optional<std::string> SheetSaver::notice(double now) const {
    // One line: a failure (or a refused press) over the work under way, the work over a
    // success.
    if (auto failure = notices_.failure_at(now)) return failure;
    if (working()) return std::string("Saving…");
    return notices_.success_at(now);
}

}  // namespace suvo
