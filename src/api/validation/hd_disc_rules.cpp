// Delivery-format rules of HD DVD and Blu-ray. Every rule of one format gives the same code; the
// message names the rule.
#include "api/validation/rule_groups.h"

namespace tarnenc {

namespace {

// Shared by each HD DVD rule below, so a caller can tell the format from the code but needs the
// printed V5xx text to tell which rule failed.
constexpr int32_t kHdDvdCode = 0x19000;
constexpr int32_t kBluRayCode = 0x19500;

// ---- HD DVD
// ----------------------------------------------------------------------------------------

// A coded width with this display width implies one aspect ratio.
struct DisplayAspect {
  int32_t width;
  int32_t display_width;
  // MPEG-2 aspect code: 2 is 4:3 and 3 is 16:9. It has to agree with text, which is what the
  // message prints.
  int32_t aspect_ratio;
  const char* text;
};

// Both widths form the key, since a coded width alone is ambiguous: 1440 shown as 1440 is 16:9,
// but 1440 shown as 1080 is 4:3. From 720 down there are only 4:3 rows, so other display widths
// there imply nothing.
const DisplayAspect kHdDvdDisplayAspects[] = {
    {1920, 1920, 3, "16:9"}, {1440, 1440, 3, "16:9"}, {1920, 1440, 2, "4:3"},
    {1440, 1080, 2, "4:3"},  {960, 960, 3, "16:9"},   {960, 720, 2, "4:3"},
    {1280, 1280, 3, "16:9"}, {1280, 960, 2, "4:3"},   {720, 540, 2, "4:3"},
    {704, 540, 2, "4:3"},    {544, 405, 2, "4:3"},    {480, 360, 2, "4:3"},
    {352, 270, 2, "4:3"},
};

// Runs the common profile and level rules, then one width_ method that applies the rules of that
// coded width. The object keeps references only, so the checker and the settings must outlive it.
class HdDvd {
 public:
  HdDvd(RuleChecker& ck, const mpeg_v_settings& s) : ck_(ck), s_(s) {}

  bool run() {
    if (!is_one_of(s_.profile, {4, 5}) &&
        fail("V500:Invalid video profile for HD DVD, should be main or simple"))
      return true;
    if (!is_one_of(s_.level, {4, 8}) &&
        fail("V501:Invalid video level for HD DVD, should be high or main"))
      return true;
    // Widths that share a case share a whole rule set. The switch is also reached after a failed
    // profile or level rule when all failures are being reported.
    switch (s_.horizontal_size) {
      case 1920:
      case 1440:
        return width_1920();
      case 960:
        return width_960();
      case 1280:
        return width_1280();
      case 720:
      case 704:
        return width_720();
      case 544:
      case 480:
        return width_544();
      case 352:
        return width_352();
      default:
        return fail("V509:Invalid horizontal size (%d)", s_.horizontal_size);
    }
  }

 private:
  // Returns true only when evaluation must stop, not for every failure. In "condition &&
  // fail(...)" false therefore means either that the rule held or that it was reported and
  // checking goes on, so callers must not read false as valid.
  template <class... A>
  bool fail(const char* message, A... args) {
    return ck_.fail(kHdDvdCode, message, args...);
  }

  bool v502() {
    return s_.vertical_size != 1080 &&
           fail("V502:Invalid video vertical size(%d), should be 1080", s_.vertical_size);
  }
  // Frame rate code 3 is 25 and 4 is 29.97. This applies to material without pulldown; film
  // material is held to code 1 by film_pulldown instead.
  bool v504() {
    return !is_one_of(s_.frame_rate_code, {3, 4}) &&
           fail("V504:Invalid frame rate, should be 29.97 or 25.0");
  }
  bool v505() {
    return !is_one_of(s_.aspect_ratio, {2, 3}) &&
           fail("V505:Invalid aspect ratio, should be 16:9 or 4:3");
  }
  // The caller works out whether the pair of height and rate is permitted, because the permitted
  // pairs differ from one width to the next.
  bool v507(bool allowed) {
    return !allowed && fail("V507:Invalid frame rate and vertical size combination");
  }

  bool display_aspect() {
    for (const DisplayAspect& d : kHdDvdDisplayAspects) {
      // A pair of widths that has no row ends the loop without a failure: 720 displayed as 720 is
      // not tied to an aspect ratio here.
      if (d.width != s_.horizontal_size || d.display_width != s_.display_horizontal_size) continue;
      return s_.aspect_ratio != d.aspect_ratio &&
             fail("V503:Invalid aspect ratio, should be %s", d.text);
    }
    return false;
  }

  // The pulldown codes allowed, named by their texts, and the one frame rate they need.
  bool pulldown_pair(std::initializer_list<int32_t> codes, const char* a, const char* b) {
    // The two texts may stand for more than two codes: width_720 accepts 1, 2, 4 and 5 but prints
    // them as two grouped names.
    return !is_one_of(s_.pulldown, codes) &&
           fail("V511:Invalid pulldown flag, should be %s or %s", a, b);
  }
  bool pulldown_rate(int32_t frame_rate_code, const char* text) {
    return s_.frame_rate_code != frame_rate_code &&
           fail("V512:Invalid frame rate/pulldown combination, should be %s", text);
  }
  // The flag is tested before the rate. When all failures are reported, pulldown 3 with frame rate
  // code 4 gives both V511 and V512; pulldown 1 with code 4 gives V512 alone.
  bool film_pulldown() { return pulldown_pair({1, 2}, "3:2", "2:3") || pulldown_rate(1, "23.97"); }
  // Fails unconditionally, so callers must first have established that pulldown is set and that
  // the height does not permit it.
  bool no_pulldown() { return fail("V510:Invalid pulldown flag, should be %s", "None"); }

  bool width_1920() {
    if (v502() || display_aspect()) return true;
    // Film material is coded at 23.97, which v504 would reject, so the pulldown branch has to
    // return before that rule.
    if (s_.pulldown != 0) return film_pulldown();
    return v504();
  }

  bool width_960() {
    if (v502() || v505() || display_aspect()) return true;
    // A height other than 1080 was already reported as V502; the pulldown rules are then left out
    // and the result is false, meaning continue.
    if (s_.pulldown != 0) return s_.vertical_size == 1080 && film_pulldown();
    return v504();
  }

  bool width_1280() {
    const int32_t v = s_.vertical_size, frc = s_.frame_rate_code;
    if (!is_one_of(v, {1080, 720}) &&
        fail("V506:Invalid video vertical size(%d), should be 1080 or 720", v))
      return true;
    if (display_aspect()) return true;
    // At 720 lines the frame rate selects the permitted flags: code 1 needs 4 or 5, and code 3
    // needs 6 or 7. Pulldown 1 at code 1 gives V511, while any flag at code 4 gives V513.
    if (s_.pulldown != 0 && v == 720) {
      if (frc == 1 && pulldown_pair({4, 5}, "3:2p", "2:3p")) return true;
      if (frc == 3 && pulldown_pair({6, 7}, "2:2", "2:2p")) return true;
      if (frc != 1 && frc != 3 &&
          fail("V513:Invalid frame rate/pulldown combination, should be %s or %s", "23.97", "25"))
        return true;
    }
    if (s_.pulldown != 0 && v == 1080 && film_pulldown()) return true;
    // The pairs below describe material without pulldown. Falling through would report V507 for a
    // valid 720-line film stream at code 1.
    if (s_.pulldown != 0) return false;
    // 1080 lines go with 25 or 29.97, and 720 lines with 50 or 59.94. A height already reported as
    // V506 matches neither pair, so V507 follows it when all failures are reported.
    return v507((v == 1080 && is_one_of(frc, {3, 4})) || (v == 720 && is_one_of(frc, {6, 7})));
  }

  bool width_720() {
    const int32_t v = s_.vertical_size, frc = s_.frame_rate_code;
    if (!is_one_of(v, {480, 576}) &&
        fail("V508:Invalid video vertical size(%d), should be 480 or 576", v))
      return true;
    if (v505() || display_aspect()) return true;
    // 480 lines take the film flags at 23.97, while 576 lines below take the 2:2 flags at 25. The
    // two conditions exclude each other, so at most one group of messages appears.
    if (s_.pulldown != 0 && v == 480 &&
        (pulldown_pair({1, 2, 4, 5}, "3:2 (3:2p)", "2:3 (2:3p)") || pulldown_rate(1, "23.97")))
      return true;
    if (s_.pulldown != 0 && v == 576 &&
        (pulldown_pair({6, 7}, "2:2", "2:2p") || pulldown_rate(3, "25")))
      return true;
    if (s_.pulldown != 0) return false;
    // Each height permits its single and its double rate: 29.97 or 59.94 for 480 lines, 25 or 50
    // for 576.
    return v507((v == 480 && is_one_of(frc, {4, 7})) || (v == 576 && is_one_of(frc, {3, 6})));
  }

  bool width_544() {
    const int32_t v = s_.vertical_size, frc = s_.frame_rate_code;
    if (!is_one_of(v, {480, 576}) &&
        fail("V514:Invalid video vertical size(%d), should be %s or %s", v, "480", "576"))
      return true;
    if (v505() || display_aspect()) return true;
    // Only 480 lines may carry pulldown at these widths. A 576-line stream with any flag set gets
    // V510, whatever its frame rate.
    if (s_.pulldown != 0) return v != 480 ? no_pulldown() : film_pulldown();
    return v507((v == 480 && frc == 4) || (v == 576 && frc == 3));
  }

  bool width_352() {
    const int32_t v = s_.vertical_size, frc = s_.frame_rate_code;
    if (!is_one_of(v, {240, 288, 480, 576}) &&
        fail("V515:Invalid video vertical size(%d), should be %s, %s, %s or %s", v, "240", "288",
             "480", "576"))
      return true;
    if (v505() || display_aspect()) return true;
    // 240 and 480 lines belong to the 525-line system, 288 and 576 to the 625-line one. The split
    // decides both whether film pulldown is possible and which frame rate is due.
    const bool lines_525 = is_one_of(v, {480, 240});
    if (s_.pulldown != 0) return !lines_525 ? no_pulldown() : film_pulldown();
    return v507((lines_525 && frc == 4) || (is_one_of(v, {576, 288}) && frc == 3));
  }

  RuleChecker& ck_;
  const mpeg_v_settings& s_;
};

// ---- Blu-ray
// ---------------------------------------------------------------------------------------

// The colour description a Blu-ray picture size requires: 1 (BT.709) for HD, 6 (SMPTE 170M) for 525
// lines, 5 (BT.470 System B, G) for 625 lines; checked in this order.
const FieldRule kBluRayColourRules[] = {
    {kAny,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {1},
     kBluRayCode,
     "V810:Invalid color primaries, should be %d",
     {k(1)}},
    {kAny,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {1},
     kBluRayCode,
     "V811:Invalid transfer characteristics, should be %d",
     {k(1)}},
    {kAny,
     0,
     TV_INT(matrix_coefficients),
     Test::NotIn,
     {1},
     kBluRayCode,
     "V812:Invalid matrix coefficients, should be %d",
     {k(1)}},
};
// With kAny and a video type mask of 0 these rules apply unconditionally. NotIn with a single
// entry demands exactly that value, and k(6) repeats it for the message, so the two must be
// changed together.
const FieldRule kBluRay525ColourRules[] = {
    {kAny,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {6},
     kBluRayCode,
     "V810:Invalid color primaries, should be %d",
     {k(6)}},
    {kAny,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {6},
     kBluRayCode,
     "V811:Invalid transfer characteristics, should be %d",
     {k(6)}},
    {kAny,
     0,
     TV_INT(matrix_coefficients),
     Test::NotIn,
     {6},
     kBluRayCode,
     "V812:Invalid matrix coefficients, should be %d",
     {k(6)}},
};
const FieldRule kBluRay625ColourRules[] = {
    {kAny,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {5},
     kBluRayCode,
     "V810:Invalid color primaries, should be %d",
     {k(5)}},
    {kAny,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {5},
     kBluRayCode,
     "V811:Invalid transfer characteristics, should be %d",
     {k(5)}},
    {kAny,
     0,
     TV_INT(matrix_coefficients),
     Test::NotIn,
     {5},
     kBluRayCode,
     "V812:Invalid matrix coefficients, should be %d",
     {k(5)}},
};

}  // namespace

bool check_hd_dvd_rules(RuleChecker& ck, const mpeg_v_settings& s) { return HdDvd(ck, s).run(); }

bool check_bluray_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  const int32_t h = s.horizontal_size, v = s.vertical_size;
  // Unlike HD DVD, which also takes profile 5, this accepts only profile 4.
  if (s.profile != 4 &&
      ck.fail(kBluRayCode, "V800:Invalid video profile for BD-HDMV, should be main"))
    return true;
  if (!is_one_of(s.level, {4, 8}) &&
      ck.fail(kBluRayCode, "V801:Invalid video level for BD-HDMV, should be high or main"))
    return true;
  // Code 1 means square samples, which at 1920x1080 or 1280x720 already give a 16:9 picture, so it
  // is accepted beside code 3.
  const bool wide_aspect = is_one_of(s.aspect_ratio, {1, 3});
  if (h == 1920 || h == 1440) {
    if (v != 1080 &&
        ck.fail(kBluRayCode, "V802:Invalid video vertical size(%d), should be 1080", v))
      return true;
    // At these widths the aspect ratio is tested only when the display width is 1920 or 1440; the
    // 1280 branch tests it unconditionally.
    if (is_one_of(s.display_horizontal_size, {1920, 1440}) && !wide_aspect &&
        ck.fail(kBluRayCode, "V805:Invalid aspect ratio, should be %s", "16:9"))
      return true;
    // The facts passed are kAny, that is 0, so a rule added to this table with a nonzero "when"
    // would be skipped silently.
    return run_rules(ck, s, kAny, kBluRayColourRules);
  }
  if (h == 1280) {
    if (v != 720 && ck.fail(kBluRayCode, "V803:Invalid video vertical size(%d), should be 720", v))
      return true;
    if (!wide_aspect && ck.fail(kBluRayCode, "V805:Invalid aspect ratio, should be %s", "16:9"))
      return true;
    return run_rules(ck, s, kAny, kBluRayColourRules);
  }
  if (h == 720) {
    if (!is_one_of(v, {480, 576}) &&
        ck.fail(kBluRayCode, "V804:Invalid video vertical size(%d), should be 480 or 576", v))
      return true;
    if (!is_one_of(s.aspect_ratio, {2, 3}) &&
        ck.fail(kBluRayCode, "V806:Invalid aspect ratio, should be 16:9 or 4:3"))
      return true;
    if (v == 480) return run_rules(ck, s, kAny, kBluRay525ColourRules);
    if (v == 576) return run_rules(ck, s, kAny, kBluRay625ColourRules);
    // Reached when a wrong height was reported and checking continues; without a known line count
    // there is no colour table to choose.
    return false;
  }
  return ck.fail(kBluRayCode, "V809:Invalid horizontal size (%d)", h);
}

}  // namespace tarnenc
