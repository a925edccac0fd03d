// How large the applet shows its pages on a desktop.
//
// Pages are laid out in the logical pixels of a 240-pixel-wide handheld
// screen, far too small to read on a desktop monitor. Two whole factors
// enlarge them, so that every logical pixel stays a square of screen pixels
// and pixel rules hold at any size:
//  - the screen's own device-pixel ratio, rounded to a whole number, which
//    Qt applies to the whole program (see UseWholeScreenRatio);
//  - the applet's scale setting on top of it: the environment variable
//    KVGPS_APPLET_SCALE, a whole number from 1 to 8; 1 when it is unset or
//    anything else.
#ifndef KVGPS_APPLET_APPLET_SCALE_H_
#define KVGPS_APPLET_APPLET_SCALE_H_

namespace kvgps {

inline constexpr const char* kAppletScaleVariable = "KVGPS_APPLET_SCALE";
inline constexpr int kMaxAppletScale = 8;

// The scale `setting` names: the setting's text, or null when it is unset.
int ScaleFromSetting(const char* setting);

// The scale this process's environment asks for.
int AppletScale();

// Makes Qt round the screen's device-pixel ratio to a whole number instead
// of scaling by a fraction, which would smear logical pixels. Must run
// before the QApplication is made.
void UseWholeScreenRatio();

}  // namespace kvgps

#endif  // KVGPS_APPLET_APPLET_SCALE_H_
