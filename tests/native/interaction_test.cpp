// The overlay's interaction state without a GPU: ids from keys against a SipHash-1-3
// written here from the algorithm's description, easing against a brute-force inverse of
// the curve, transitions and their shortened way back, and presses, hover, clicks and the
// keyboard focus order driven by synthetic input, frame by frame.
#include "vesmarin/overlay/interaction.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace vesmarin;
using namespace vesmarin::overlay;

namespace {

// ---------------------------------------------------------------------------------------
// SipHash-1-3, written from the published description: the state is four 64-bit words
// initialised from the key and the constants "somepseudorandomlygeneratedbytes"; the
// message is taken as little-endian 64-bit words, the last one padded with zeros and the
// message length (mod 256) in its top byte; each word is xored into v3, followed by c
// rounds, then xored into v0; finally 0xff is xored into v2, d rounds follow, and the
// result is v0 ^ v1 ^ v2 ^ v3.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::array<uint64_t, 4>& v) {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
}

uint64_t reference_siphash13(const std::vector<uint8_t>& message) {
    const uint64_t k0 = 0, k1 = 0;
    std::array<uint64_t, 4> v = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                                 k1 ^ 0x7465646279746573ull};
    std::vector<uint8_t> padded = message;
    while (padded.size() % 8 != 7) padded.push_back(0);
    padded.push_back(static_cast<uint8_t>(message.size()));
    for (size_t i = 0; i < padded.size(); i += 8) {
        uint64_t m = 0;
        for (int b = 7; b >= 0; --b) m = (m << 8) | padded[i + b];
        v[3] ^= m;
        sip_round(v);
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint32_t reference_id(const std::string& key) {
    std::vector<uint8_t> bytes(key.begin(), key.end());
    bytes.push_back(0xFF);
    const uint64_t h = reference_siphash13(bytes);
    return (static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h)) | 0x80000000u;
}

TEST(Id, keys_hash_like_an_independent_siphash_1_3) {
    // Fixed vectors (SipHash-1-3, zero keys, over the key's bytes and 0xFF), as CPython's
    // own siphash13 gives them with a zero hash secret.
    const struct {
        std::string key;
        uint64_t hash;
        uint32_t id;
    } vectors[] = {
        {"", 0x30406ea523c53defull, 0x9385534au},
        {"a", 0x719b50b9a4f0e9f3ull, 0xd56bb94au},
        {"https://example.org", 0xd42079568a0f04aaull, 0xde2f7dfcu},
    };
    for (const auto& v : vectors) {
        std::vector<uint8_t> bytes(v.key.begin(), v.key.end());
        bytes.push_back(0xFF);
        EXPECT_EQ(reference_siphash13(bytes), v.hash) << "reference, key \"" << v.key << "\"";
        EXPECT_EQ(Id::from_key(v.key).value, v.id) << "key \"" << v.key << "\"";
    }
    // Every length across two word boundaries, bytes above 0x7F included.
    std::string key;
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(Id::from_key(key).value, reference_id(key)) << "length " << n;
        key.push_back(static_cast<char>(0x41 + n * 11));
    }
}

TEST(Id, keys_and_numbers_never_meet) {
    EXPECT_NE(Id::from_key("a"), Id::from_number(97));
    EXPECT_EQ(Id::from_number(97).value, 97u);
    EXPECT_EQ(Id::from_number(0x80000061u).value, 0x61u);  // the top bit is the key's
    EXPECT_EQ(Id::from_number(0x7FFFFFF0u).value, 0x7FFFFFF0u);
    for (const char* key : {"", "a", "97", "mailto:hello@suvo.example"})
        EXPECT_NE(Id::from_key(key).value & 0x80000000u, 0u) << key;
}

// ---------------------------------------------------------------------------------------
// ease: the y of the curve at the x = t found by brute force (dense sampling of s).
float brute_force_ease(const Curve& c, float t) {
    auto at = [](double s, double p1, double p2) {
        const double u = 1.0 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    const int n = 200000;
    double best_s = 0.0, best = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= n; ++i) {
        const double s = double(i) / n;
        const double d = std::abs(at(s, c.x1, c.x2) - t);
        if (d < best) best = d, best_s = s;
    }
    return static_cast<float>(at(best_s, c.y1, c.y2));
}

TEST(Ease, matches_a_brute_force_inverse_of_the_curve) {
    const Curve curves[] = {
        UNDERLINE_CURVE,
        FADE_CURVE,
        {0.42f, 0.0f, 0.58f, 1.0f},  // ease-in-out
        {0.0f, 0.0f, 0.0f, 1.0f},    // X flat at the start: Newton gives up, bisection finds it
        {1.0f, 0.0f, 1.0f, 1.0f},    // X flat at the end
        {0.9f, 0.1f, 0.1f, 0.9f},    // X nearly flat in the middle
    };
    for (const Curve& c : curves)
        for (float t = 0.01f; t < 1.0f; t += 0.049f)
            EXPECT_NEAR(ease(c, t), brute_force_ease(c, t), 2e-4)
                << "curve (" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ") at t " << t;
}

TEST(Ease, pins_s_near_a_stationary_point_of_x_where_a_small_x_error_is_a_large_y_error) {
    // X = 1/2 + 4 (s - 1/2)^3 here: within 1e-6 of t = 1/2 + 2^-20, s may still be 0.008
    // off, and Y climbs 1.5 per unit of s there. An answer judged by its x error alone
    // misses by ~0.01; one that pins s does not.
    const Curve flat_middle{1.0f, 0.0f, 0.0f, 1.0f};
    for (float t : {0.5f + 0x1p-20f, 0.5f - 0x1p-20f, 0.5f + 0x1p-16f, 0.5f + 1e-4f, 0.5f - 1e-3f, 0.25f, 0.99f})
        EXPECT_NEAR(ease(flat_middle, t), brute_force_ease(flat_middle, t), 1e-4) << "t " << t;
}

TEST(Ease, ends_and_linear_curves_are_exact) {
    for (const Curve& c : {UNDERLINE_CURVE, FADE_CURVE, LINEAR_CURVE, Curve{0.3f, 0.3f, 0.7f, 0.7f}}) {
        EXPECT_EQ(ease(c, 0.0f), 0.0f);
        EXPECT_EQ(ease(c, -3.0f), 0.0f);
        EXPECT_EQ(ease(c, 1.0f), 1.0f);
        EXPECT_EQ(ease(c, 7.0f), 1.0f);
        EXPECT_EQ(ease(c, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    }
    for (float t : {0.1f, 0.37f, 0.9f}) {
        EXPECT_EQ(ease(LINEAR_CURVE, t), t);
        EXPECT_EQ(ease(Curve{0.3f, 0.3f, 0.7f, 0.7f}, t), t);
    }
}

// ---------------------------------------------------------------------------------------
TEST(Transition, values_follow_delay_duration_and_curve) {
    Transition tr;
    tr.curve = LINEAR_CURVE;
    tr.start = 10.0;
    tr.delay = 1.0f;
    tr.duration = 2.0f;
    tr.from = 0.0f;
    tr.target = 4.0f;
    const struct {
        double now;
        float value;
    } cases[] = {{9.0, 0.0f}, {10.5, 0.0f}, {11.0, 0.0f}, {12.0, 2.0f}, {13.0, 4.0f}, {20.0, 4.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(tr.value(c.now), c.value) << c.now;

    // Without a duration it jumps once the delay has passed.
    tr.duration = 0.0f;
    EXPECT_FLOAT_EQ(tr.value(10.99), 0.0f);
    EXPECT_FLOAT_EQ(tr.value(11.0), 4.0f);

    // A fresh transition (start at minus infinity) stands at its target.
    Transition fresh;
    fresh.duration = 0.6f;
    EXPECT_FLOAT_EQ(fresh.value(0.0), 0.0f);
    EXPECT_FALSE(fresh.running(0.0));
}

TEST(Transition, turning_back_halfway_takes_only_the_time_already_spent) {
    const float duration = 0.6f;
    Transition tr;
    tr.curve = UNDERLINE_CURVE;
    tr.duration = duration;
    tr.retarget(1.0f, 0.0);  // hover begins at 0 s
    ASSERT_TRUE(tr.running(0.1));
    const double back = 0.3;  // the pointer leaves halfway
    const float reached = tr.value(back);
    EXPECT_FLOAT_EQ(reached, ease(UNDERLINE_CURVE, 0.5f));
    tr.retarget(0.0f, back);
    EXPECT_FLOAT_EQ(tr.from, reached);
    EXPECT_FLOAT_EQ(tr.weight, reached);
    EXPECT_FLOAT_EQ(tr.origin, 1.0f);
    // Back at 0 after duration x weight, not after the full duration.
    const double home = back + duration * reached;
    EXPECT_GT(tr.value(home - 0.02), 0.0f);
    EXPECT_FLOAT_EQ(tr.value(home), 0.0f);
    EXPECT_FALSE(tr.running(home));

    // On a straight curve, half the way out is half the time back.
    Transition straight;
    straight.curve = LINEAR_CURVE;
    straight.duration = 1.0f;
    straight.retarget(1.0f, 0.0);
    straight.retarget(0.0f, 0.5);
    EXPECT_FLOAT_EQ(straight.weight, 0.5f);
    EXPECT_FLOAT_EQ(straight.value(0.75), 0.25f);
    EXPECT_FLOAT_EQ(straight.value(1.0), 0.0f);

    // A way back that starts once the way out is complete takes the whole duration.
    Transition done;
    done.curve = UNDERLINE_CURVE;
    done.duration = duration;
    done.retarget(1.0f, 0.0);
    done.retarget(0.0f, 1.0);
    EXPECT_FLOAT_EQ(done.weight, 1.0f);
    EXPECT_GT(done.value(1.0 + duration - 0.02), 0.0f);
    EXPECT_FLOAT_EQ(done.value(1.0 + duration), 0.0f);

    // Heading somewhere new mid-way is a fresh transition from where it stands.
    Transition elsewhere;
    elsewhere.curve = LINEAR_CURVE;
    elsewhere.duration = 1.0f;
    elsewhere.retarget(1.0f, 0.0);
    elsewhere.retarget(0.5f, 0.5);
    EXPECT_FLOAT_EQ(elsewhere.weight, 1.0f);
    EXPECT_FLOAT_EQ(elsewhere.from, 0.5f);
    EXPECT_FLOAT_EQ(elsewhere.origin, 0.5f);

    // Retargeting to the current target changes nothing.
    Transition same = elsewhere;
    same.retarget(0.5f, 0.7);
    EXPECT_EQ(same.start, elsewhere.start);
}

TEST(Transition, jump_stands_at_the_value_at_once) {
    Transition tr;
    tr.duration = 0.15f;
    tr.retarget(1.0f, 5.0);
    tr.jump(0.0f);
    EXPECT_FLOAT_EQ(tr.value(5.0), 0.0f);
    EXPECT_FALSE(tr.running(5.0));
}

// ---------------------------------------------------------------------------------------
// Synthetic frames: each begins the interaction with the frame's input, then "draws"
// regions, as the overlay does.
struct Box {
    Id id;
    Rect rect;
};

struct Driver {
    Interaction ix;
    std::vector<Box> boxes;  // drawn every frame, in this order
    std::vector<std::string> opened;
    double time = 0.0;

    Driver() {
        ix.set_link_opener([this](const std::string& link) { opened.push_back(link); });
    }

    // One frame with this input; the regions are drawn after begin_frame.
    void frame(Input input = {}) {
        ix.begin_frame(time, false, &input);
        for (const Box& b : boxes) ix.region(b.id, b.rect);
        time += 1.0 / 60.0;
    }
    static PointerEvent event(PointerKind kind, float x, float y, MouseButton button = MouseButton::Left) {
        PointerEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        e.button = button;
        return e;
    }
    static Input events(std::vector<PointerEvent> list) {
        Input in;
        in.pointer_events = std::move(list);
        return in;
    }
    static Input keys(std::vector<Key> pressed, bool shift = false) {
        Input in;
        in.keys_pressed = std::move(pressed);
        in.shift = shift;
        return in;
    }
};

const Id A = Id::from_number(1), B = Id::from_number(2), C = Id::from_number(3), D = Id::from_number(4);

TEST(Interaction, a_click_needs_press_and_release_on_the_same_element) {
    using K = PointerKind;
    const auto down = [](float x) { return Driver::event(K::Down, x, 5); };
    const auto up = [](float x) { return Driver::event(K::Up, x, 5); };
    // A at x 0..10, B at x 20..30; the events of one frame, what is clicked in it.
    const struct {
        const char* name;
        std::vector<PointerEvent> first;
        std::vector<PointerEvent> second;
        std::optional<Id> clicked_first, clicked_second;
    } cases[] = {
        {"press and release on A", {down(5), up(6)}, {}, A, std::nullopt},
        {"press on A, release on B", {down(5), up(25)}, {}, std::nullopt, std::nullopt},
        {"press on A, release outside", {down(5), up(15)}, {}, std::nullopt, std::nullopt},
        {"press outside, release on A", {down(15), up(5)}, {}, std::nullopt, std::nullopt},
        {"press on A in one frame, release on it in the next", {down(5)}, {up(5)}, std::nullopt, A},
        {"a cancel between press and release", {down(5), Driver::event(K::Cancel, 5, 5)}, {up(5)}, std::nullopt,
         std::nullopt},
        {"the right button clicks nothing", {down(5), Driver::event(K::Up, 5, 5, MouseButton::Right)}, {up(5)},
         std::nullopt, A},
        {"two clicks in a frame: the later wins", {down(5), up(5), down(25), up(25)}, {}, B, std::nullopt},
        {"a right press does not take the press", {Driver::event(K::Down, 25, 5, MouseButton::Right)}, {up(25)},
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Driver d;
        d.boxes = {{A, {0, 0, 10, 10}}, {B, {20, 0, 10, 10}}};
        d.frame();  // the regions exist from the previous frame on
        d.frame(Driver::events(c.first));
        EXPECT_EQ(d.ix.clicked(), c.clicked_first) << c.name;
        d.frame(Driver::events(c.second));
        EXPECT_EQ(d.ix.clicked(), c.clicked_second) << c.name;
        d.frame();
        EXPECT_EQ(d.ix.clicked(), std::nullopt) << c.name << ": a click lasts one frame";
    }
}

TEST(Interaction, overlapping_regions_answer_with_the_one_drawn_last) {
    Driver d;
    d.boxes = {{A, {0, 0, 20, 20}}, {B, {10, 10, 20, 20}}};
    d.frame();
    d.frame();  // hit tests read the regions of the frame before
    const struct {
        float x, y;
        std::optional<Id> hit;
    } cases[] = {{5, 5, A}, {15, 15, B}, {29.9f, 29.9f, B}, {30, 15, std::nullopt}, {0, 0, A}, {20, 5, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(d.ix.hit(c.x, c.y), c.hit) << c.x << ", " << c.y;

    Input in = Driver::events({Driver::event(PointerKind::Down, 15, 15), Driver::event(PointerKind::Up, 15, 15)});
    in.inside = true;
    in.pointer_x = in.pointer_y = 15;
    d.frame(in);
    EXPECT_EQ(d.ix.clicked(), B);
    EXPECT_EQ(d.ix.hovered(), B);
}

TEST(Interaction, hover_follows_the_pointer_but_not_a_touch) {
    const struct {
        const char* name;
        bool inside, touch;
        float x;
        std::optional<Id> hovered;
    } cases[] = {
        {"inside, over A", true, false, 5, A},
        {"inside, over nothing", true, false, 15, std::nullopt},
        {"outside the window", false, false, 5, std::nullopt},
        {"a touch", true, true, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        Driver d;
        d.boxes = {{A, {0, 0, 10, 10}}};
        d.frame();
        Input in;
        in.inside = c.inside;
        in.touch = c.touch;
        in.pointer_x = c.x;
        in.pointer_y = 5;
        d.frame(in);
        EXPECT_EQ(d.ix.hovered(), c.hovered) << c.name;
    }
}

TEST(FocusOrder, positive_tab_indices_first_then_drawing_order_never_negative) {
    const Id E = Id::from_number(5);
    // Drawn: A (2), B (none), C (1), D (-1), then A again and E (0).
    const std::vector<HitRegion> regions = {{A, 1, 1, 0, 0, true}, {B, 1, 1, 0, 0, true}, {C, 1, 1, 0, 0, true},
                                            {D, 1, 1, 0, 0, true}, {A, 1, 1, 5, 5, true}, {E, 1, 1, 0, 0, true}};
    const std::unordered_map<Id, int32_t> tabs = {{A, 2}, {C, 1}, {D, -1}, {E, 0}};
    EXPECT_EQ(focus_order(regions, tabs), (std::vector<Id>{C, A, B, E}));

    const std::vector<Id> order = {C, A, B};
    const struct {
        std::optional<Id> focused;
        bool backwards;
        std::optional<Id> next;
    } steps[] = {
        {std::nullopt, false, C}, {std::nullopt, true, B}, {C, false, A}, {A, false, B}, {B, false, C},
        {C, true, B},             {D, false, C},           {D, true, B},
    };
    for (const auto& s : steps)
        EXPECT_EQ(step_focus(order, s.focused, s.backwards), s.next)
            << (s.focused ? s.focused->value : 0) << (s.backwards ? " back" : " forward");
    EXPECT_EQ(step_focus({}, std::nullopt, false), std::nullopt);
}

TEST(Interaction, tab_walks_the_focus_order_and_keys_act_on_the_focus) {
    const Key tab = Key::named_key(NamedKey::Tab);
    Driver d;
    d.boxes = {{A, {0, 0, 10, 10}}, {B, {20, 0, 10, 10}}, {C, {40, 0, 10, 10}}, {D, {60, 0, 10, 10}}};
    d.ix.set_tab_index(A, 2);
    d.ix.set_tab_index(C, 1);
    d.ix.set_tab_index(D, -1);
    d.frame();

    // Without a focus ring the keys do nothing.
    d.frame(Driver::keys({tab}));
    EXPECT_EQ(d.ix.focused(), std::nullopt);

    d.ix.set_focus_ring({1, 1, 1, 1}, 2.0f);
    std::vector<Id> visited;
    for (int i = 0; i < 4; ++i) {
        d.frame(Driver::keys({tab}));
        visited.push_back(d.ix.focused().value_or(Id{}));
    }
    EXPECT_EQ(visited, (std::vector<Id>{C, A, B, C}));

    // Enter and Space activate the focused element, which takes the key (the app must not
    // act on it too); Escape lets go of the focus, and then no key is taken.
    const Key enter = Key::named_key(NamedKey::Enter), space = Key::named_key(NamedKey::Space);
    const Key d_key = Key::character("d");
    d.frame(Driver::keys({enter}));
    EXPECT_EQ(d.ix.clicked(), C);
    EXPECT_EQ(std::vector<Key>(d.ix.consumed_keys().begin(), d.ix.consumed_keys().end()), std::vector<Key>{enter});
    d.frame(Driver::keys({d_key, space}));
    EXPECT_EQ(d.ix.clicked(), C);
    EXPECT_EQ(std::vector<Key>(d.ix.consumed_keys().begin(), d.ix.consumed_keys().end()), std::vector<Key>{space})
        << "only the key the element took";
    d.frame(Driver::keys({Key::named_key(NamedKey::Escape)}));
    EXPECT_EQ(d.ix.focused(), std::nullopt);
    EXPECT_TRUE(d.ix.consumed_keys().empty());
    d.frame(Driver::keys({enter, space}));
    EXPECT_EQ(d.ix.clicked(), std::nullopt);
    EXPECT_TRUE(d.ix.consumed_keys().empty()) << "nothing focused takes nothing";

    // Shift+Tab with nothing focused: the last candidate.
    d.frame(Driver::keys({tab}, true));
    EXPECT_EQ(d.ix.focused(), B);

    // A press anywhere lets go of the focus, as it would in a page.
    d.frame(Driver::events({Driver::event(PointerKind::Down, 100, 100)}));
    EXPECT_EQ(d.ix.focused(), std::nullopt);
}

TEST(Interaction, a_focused_element_no_longer_drawn_keeps_the_focus_until_tab) {
    Driver d;
    d.ix.set_focus_ring({1, 1, 1, 1}, 0.0f);
    d.boxes = {{A, {0, 0, 10, 10}}, {B, {20, 0, 10, 10}}};
    d.frame();
    d.frame(Driver::keys({Key::named_key(NamedKey::Tab)}));
    d.frame(Driver::keys({Key::named_key(NamedKey::Tab)}));
    ASSERT_EQ(d.ix.focused(), B);
    d.boxes = {{A, {0, 0, 10, 10}}};
    d.frame();
    d.frame();
    EXPECT_EQ(d.ix.focused(), B);
    // Tab from an id that is no candidate starts over.
    d.frame(Driver::keys({Key::named_key(NamedKey::Tab)}));
    EXPECT_EQ(d.ix.focused(), A);
}

TEST(Interaction, activating_a_link_opens_it_instead_of_reporting_a_click) {
    Driver d;
    const std::string link = "mailto:hello@suvo.example";
    const Id mail = Id::from_key(link);
    d.ix.state(mail).link = link;
    d.ix.set_focus_ring({1, 1, 1, 1}, 0.0f);
    d.boxes = {{mail, {0, 0, 10, 10}}, {B, {20, 0, 10, 10}}};
    d.frame();
    d.frame(Driver::events({Driver::event(PointerKind::Down, 5, 5), Driver::event(PointerKind::Up, 5, 5)}));
    EXPECT_EQ(d.ix.clicked(), std::nullopt);
    EXPECT_EQ(d.opened, std::vector<std::string>{link});
    d.frame(Driver::keys({Key::named_key(NamedKey::Tab)}));
    d.frame(Driver::keys({Key::named_key(NamedKey::Enter)}));
    EXPECT_EQ(d.opened, (std::vector<std::string>{link, link}));
    EXPECT_EQ(d.ix.clicked(), std::nullopt);
}

TEST(Interaction, a_link_opens_at_most_once_a_frame_however_often_it_is_activated) {
    using K = PointerKind;
    const auto at = [](K kind, float x) { return Driver::event(kind, x, 5); };
    const std::string link = "https://suvo.example/";
    const Id site = Id::from_key(link);
    const struct {
        const char* name;
        Input input;
        size_t opened;
    } cases[] = {
        {"a double click within one frame", Driver::events({at(K::Down, 5), at(K::Up, 5), at(K::Down, 5), at(K::Up, 6)}), 1},
        {"Enter twice on the focused link", Driver::keys({Key::named_key(NamedKey::Enter), Key::named_key(NamedKey::Enter)}), 1},
        {"Enter and Space", Driver::keys({Key::named_key(NamedKey::Enter), Key::character(" ")}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.ix.state(site).link = link;
        d.ix.set_focus_ring({1, 1, 1, 1}, 0.0f);
        d.boxes = {{site, {0, 0, 10, 10}}};
        d.frame();
        d.frame(Driver::keys({Key::named_key(NamedKey::Tab)}));
        ASSERT_EQ(d.ix.focused(), site);
        d.frame(c.input);
        EXPECT_EQ(d.opened.size(), c.opened);
        // The next frame is a new intent.
        d.frame(Driver::events({at(K::Down, 5), at(K::Up, 5)}));
        EXPECT_EQ(d.opened.size(), c.opened + 1);
    }
}

TEST(Interaction, hover_values_rise_fall_back_and_honour_reduced_motion) {
    const struct {
        const char* name;
        HoverStyle style;
        bool reduced;
        float duration;
    } cases[] = {
        {"underline", HoverUnderline{0.6f, 0.01f}, false, 0.6f},
        {"underline, reduced motion", HoverUnderline{0.6f, 0.01f}, true, 0.01f},
        {"fade", HoverFade{0.3f, 1.0f, 0.01f}, false, 0.3f},
        {"fade, reduced motion", HoverFade{0.3f, 1.0f, 0.01f}, true, 0.01f},
    };
    for (const auto& c : cases) {
        Interaction ix;
        ix.set_hover_style(c.style);
        const Curve curve = hover_curve(c.style);
        ix.begin_frame(0.0, c.reduced, nullptr);
        ix.region(A, {0, 0, 10, 10});
        EXPECT_EQ(ix.state(A).hover.curve, curve) << c.name;
        Input over;
        over.inside = true;
        over.pointer_x = over.pointer_y = 5;
        ix.begin_frame(1.0, c.reduced, &over);
        ix.region(A, {0, 0, 10, 10});
        EXPECT_EQ(ix.hovered(), A) << c.name;
        EXPECT_TRUE(ix.state(A).rising) << c.name;
        EXPECT_FLOAT_EQ(ix.state(A).hover.duration, c.duration) << c.name;
        EXPECT_FLOAT_EQ(ix.value(A), 0.0f) << c.name;

        // Halfway, the pointer leaves: back at rest after the time spent rising.
        const double half = 1.0 + c.duration / 2;
        Input away;
        away.inside = true;
        away.pointer_x = away.pointer_y = 50;
        ix.begin_frame(half, c.reduced, &away);
        ix.region(A, {0, 0, 10, 10});
        EXPECT_FALSE(ix.state(A).rising) << c.name;
        const float reached = ease(curve, 0.5f);
        EXPECT_NEAR(ix.value(A), reached, 1e-5) << c.name;
        ix.begin_frame(half + c.duration * reached + 1e-4, c.reduced, &away);
        EXPECT_FLOAT_EQ(ix.value(A), 0.0f) << c.name;
    }
}

TEST(Interaction, the_focused_element_is_lit_like_a_hovered_one) {
    Interaction ix;
    ix.set_hover_style(HoverUnderline{0.6f, 0.01f});
    ix.set_focus_ring({1, 1, 1, 1}, 0.0f);
    ix.begin_frame(0.0, false, nullptr);
    ix.region(A, {0, 0, 10, 10});
    ix.state(A);
    Input tab;
    tab.keys_pressed = {Key::named_key(NamedKey::Tab)};
    ix.begin_frame(1.0, false, &tab);
    ASSERT_EQ(ix.focused(), A);
    ix.begin_frame(2.0, false, nullptr);
    EXPECT_FLOAT_EQ(ix.value(A), 1.0f);
}

}  // namespace
