// The icon glyphs that labels use, as code points and as UTF-8 to join to a translated word
// ("  " between them). U+E000-U+E004 are the application's own icon font (quorvel-icons.otf);
// every other code point is Font Awesome Free solid (fa-solid-900.otf). Both fonts are merged
// into every weight of the UI font (FontSet.h).
//
// Thread safety: constant data.
#pragma once

namespace quorvel {

struct Icon {
  char32_t code_point;
  const char* utf8;
};

// The application's own icons.
// The dots of a body's keypoints: a keypoints-only recording.
inline constexpr Icon kIconKeypoints{0xE000, "\uE000"};
// A camera on a fluid head: operate a camera as it plays.
inline constexpr Icon kIconOperate{0xE001, "\uE001"};
// A paper plane: pilot a camera with the mouse.
inline constexpr Icon kIconPilot{0xE002, "\uE002"};
// Two brackets around a bar: a take's used range.
inline constexpr Icon kIconUsedRange{0xE003, "\uE003"};
// A ring with a cross: the floor origin.
inline constexpr Icon kIconOrigin{0xE004, "\uE004"};

// Font Awesome Free solid, named after its icons.
inline constexpr Icon kIconPeopleArrows{0xE068, "\uE068"};
inline constexpr Icon kIconMagnifyingGlass{0xF002, "\uF002"};
inline constexpr Icon kIconStar{0xF005, "\uF005"};
inline constexpr Icon kIconUser{0xF007, "\uF007"};
inline constexpr Icon kIconFilm{0xF008, "\uF008"};
inline constexpr Icon kIconCheck{0xF00C, "\uF00C"};
inline constexpr Icon kIconXmark{0xF00D, "\uF00D"};
inline constexpr Icon kIconGear{0xF013, "\uF013"};
inline constexpr Icon kIconClock{0xF017, "\uF017"};
inline constexpr Icon kIconLock{0xF023, "\uF023"};
inline constexpr Icon kIconVideo{0xF03D, "\uF03D"};
inline constexpr Icon kIconImage{0xF03E, "\uF03E"};
inline constexpr Icon kIconCircleHalfStroke{0xF042, "\uF042"};
inline constexpr Icon kIconArrowsUpDownLeftRight{0xF047, "\uF047"};
inline constexpr Icon kIconBackwardStep{0xF048, "\uF048"};
inline constexpr Icon kIconBackwardFast{0xF049, "\uF049"};
inline constexpr Icon kIconPlay{0xF04B, "\uF04B"};
inline constexpr Icon kIconPause{0xF04C, "\uF04C"};
inline constexpr Icon kIconStop{0xF04D, "\uF04D"};
inline constexpr Icon kIconForwardFast{0xF050, "\uF050"};
inline constexpr Icon kIconForwardStep{0xF051, "\uF051"};
inline constexpr Icon kIconCirclePlus{0xF055, "\uF055"};
inline constexpr Icon kIconCircleQuestion{0xF059, "\uF059"};
inline constexpr Icon kIconBan{0xF05E, "\uF05E"};
inline constexpr Icon kIconArrowUp{0xF062, "\uF062"};
inline constexpr Icon kIconArrowDown{0xF063, "\uF063"};
inline constexpr Icon kIconExpand{0xF065, "\uF065"};
inline constexpr Icon kIconEye{0xF06E, "\uF06E"};
inline constexpr Icon kIconEyeSlash{0xF070, "\uF070"};
inline constexpr Icon kIconTriangleExclamation{0xF071, "\uF071"};
inline constexpr Icon kIconFolder{0xF07B, "\uF07B"};
inline constexpr Icon kIconFolderOpen{0xF07C, "\uF07C"};
inline constexpr Icon kIconGears{0xF085, "\uF085"};
inline constexpr Icon kIconArrowUpRightFromSquare{0xF08E, "\uF08E"};
inline constexpr Icon kIconGlobe{0xF0AC, "\uF0AC"};
inline constexpr Icon kIconListCheck{0xF0AE, "\uF0AE"};
inline constexpr Icon kIconCopy{0xF0C5, "\uF0C5"};
inline constexpr Icon kIconSquare{0xF0C8, "\uF0C8"};
inline constexpr Icon kIconCaretDown{0xF0D7, "\uF0D7"};
inline constexpr Icon kIconCaretRight{0xF0DA, "\uF0DA"};
inline constexpr Icon kIconArrowRotateLeft{0xF0E2, "\uF0E2"};
inline constexpr Icon kIconLightbulb{0xF0EB, "\uF0EB"};
inline constexpr Icon kIconCircle{0xF111, "\uF111"};
inline constexpr Icon kIconPerson{0xF183, "\uF183"};
inline constexpr Icon kIconSun{0xF185, "\uF185"};
inline constexpr Icon kIconCircleDot{0xF192, "\uF192"};
inline constexpr Icon kIconCube{0xF1B2, "\uF1B2"};
inline constexpr Icon kIconDiamond{0xF219, "\uF219"};
inline constexpr Icon kIconUserPlus{0xF234, "\uF234"};
inline constexpr Icon kIconObjectGroup{0xF247, "\uF247"};
inline constexpr Icon kIconHand{0xF256, "\uF256"};
inline constexpr Icon kIconRotateLeft{0xF2EA, "\uF2EA"};
inline constexpr Icon kIconTrashCan{0xF2ED, "\uF2ED"};
inline constexpr Icon kIconRotate{0xF2F1, "\uF2F1"};
inline constexpr Icon kIconRotateRight{0xF2F9, "\uF2F9"};
inline constexpr Icon kIconRepeat{0xF363, "\uF363"};
inline constexpr Icon kIconLockOpen{0xF3C1, "\uF3C1"};
inline constexpr Icon kIconShoePrints{0xF54B, "\uF54B"};
inline constexpr Icon kIconFileArrowDown{0xF56D, "\uF56D"};
inline constexpr Icon kIconFileImport{0xF56F, "\uF56F"};
inline constexpr Icon kIconBone{0xF5D7, "\uF5D7"};

// Every icon above, for checks that each exists in its font.
inline constexpr Icon kAllIcons[] = {
    kIconKeypoints,
    kIconOperate,
    kIconPilot,
    kIconUsedRange,
    kIconOrigin,
    kIconPeopleArrows,
    kIconMagnifyingGlass,
    kIconStar,
    kIconUser,
    kIconFilm,
    kIconCheck,
    kIconXmark,
    kIconGear,
    kIconClock,
    kIconLock,
    kIconVideo,
    kIconImage,
    kIconCircleHalfStroke,
    kIconArrowsUpDownLeftRight,
    kIconBackwardStep,
    kIconBackwardFast,
    kIconPlay,
    kIconPause,
    kIconStop,
    kIconForwardFast,
    kIconForwardStep,
    kIconCirclePlus,
    kIconCircleQuestion,
    kIconBan,
    kIconArrowUp,
    kIconArrowDown,
    kIconExpand,
    kIconEye,
    kIconEyeSlash,
    kIconTriangleExclamation,
    kIconFolder,
    kIconFolderOpen,
    kIconGears,
    kIconArrowUpRightFromSquare,
    kIconGlobe,
    kIconListCheck,
    kIconCopy,
    kIconSquare,
    kIconCaretDown,
    kIconCaretRight,
    kIconArrowRotateLeft,
    kIconLightbulb,
    kIconCircle,
    kIconPerson,
    kIconSun,
    kIconCircleDot,
    kIconCube,
    kIconDiamond,
    kIconUserPlus,
    kIconObjectGroup,
    kIconHand,
    kIconRotateLeft,
    kIconTrashCan,
    kIconRotate,
    kIconRotateRight,
    kIconRepeat,
    kIconLockOpen,
    kIconShoePrints,
    kIconFileArrowDown,
    kIconFileImport,
    kIconBone,
};

}  // namespace quorvel
