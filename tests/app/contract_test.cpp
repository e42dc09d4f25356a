// The contract between C++ and WGSL: every module the program carries starts with the
// prelude generated from gpu_contract.hpp, binds its resources only by the names that
// header gives, and a shader asked for by a name nobody embedded stops the program.
#include "gpu/gpu_contract.hpp"
#include "gpu/shaders.hpp"

#include "vesmarin/gpu/runtime_shaders.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace suvo {
namespace {

TEST(Contract, every_module_starts_with_the_prelude_of_the_header) {
    const std::string prelude = wgsl_prelude();
    for (Shader shader : ALL_SHADERS) {
        SCOPED_TRACE(std::string(shader_name(shader)));
        const std::string_view text = shader_text(shader);
        EXPECT_TRUE(text.starts_with(prelude)) << "the module was embedded without the generated prelude";
        EXPECT_GT(text.size(), prelude.size() + 100) << "the module has no text of its own";
    }
}

TEST(Contract, the_prelude_declares_the_shared_numbers_with_the_header_values) {
    const std::string prelude = wgsl_prelude();
    const struct {
        const char* line;
    } cases[] = {
        {"const LABELS: u32 = 4096u;"},       {"const BLOCK: u32 = 512u;"},
        {"const STRIDE: u32 = 6u;"},          {"const NONE: u32 = 4294967295u;"},
        {"const CROSS_SIZE: u32 = 3u;"},      {"const RASTER_SPILLS: u32 = 14u;"},
        {"const SIMULATE_ARGUMENTS: u32 = 11u;"}, {"const SHADE_PAPER_OUT: u32 = 7u;"},
    };
    for (const auto& c : cases) EXPECT_NE(prelude.find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(binding::Raster::SPILLS, 14u);
    EXPECT_EQ(binding::Simulate::ARGUMENTS, 11u);
}

// A binding written as a number in a shader would no longer follow the header.
TEST(Contract, shaders_bind_by_name_only) {
    for (Shader shader : ALL_SHADERS) {
        const std::string_view text = shader_text(shader);
        for (size_t at = text.find("@binding("); at != std::string_view::npos; at = text.find("@binding(", at + 1)) {
            const char first = text[at + 9];
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(first)))
                << shader_name(shader) << ": " << text.substr(at, 24);
        }
    }
}

TEST(ContractDeathTest, an_unknown_runtime_shader_stops_the_program_with_its_name) {
    EXPECT_EXIT(vesmarin::runtime_shader("upscal"), ::testing::ExitedWithCode(1),
                "the runtime shader upscal isn't embedded");
    EXPECT_FALSE(vesmarin::runtime_shader("upscale").empty());
}

}  // namespace
}  // namespace suvo
