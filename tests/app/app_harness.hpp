// The app as a run builds it, without a runner: a command line read as the runtime reads
// it, the test GPU, and metrics for a logical size at scale 1. The Suvo and settle tests
// build their app through it; what they do with it (frames, input) stays theirs.
#pragma once

#include "app/suvo.hpp"

#include "test_gpu.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/cli/options.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct AppHarness {
    // `args` without the program's name; `max_scale` caps the render scale as the app's
    // configuration does.
    AppHarness(std::vector<std::string> extra, float width, float height, std::optional<float> max_scale)
        : gpu(test_gpu()) {
        args = {"suvo"};
        args.insert(args.end(), extra.begin(), extra.end());
        options = vesmarin::read_options(args, false);
        metrics = vesmarin::compute_metrics(width, height, 1.0f, max_scale, std::nullopt);
        vesmarin::AppContext context{gpu, options, args, config, system, metrics};
        app = std::make_unique<suvo::Suvo>(context);
    }

    vesmarin::Gpu& gpu;
    vesmarin::Args args;
    vesmarin::Options options;
    vesmarin::AppConfig config = suvo::app_config({});
    vesmarin::SystemInfo system;
    vesmarin::Metrics metrics;
    std::unique_ptr<suvo::Suvo> app;
};

}  // namespace testkit
