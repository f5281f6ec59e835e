// The system colours the skinned controls paint with, taken from the
// widget's QPalette (Active group, read when the control asks for them):
//
//   button face        QPalette::Button      resting background
//   button text        QPalette::ButtonText  caption, progress text off the bar
//   button highlight   QPalette::Light       light edge, top of the shade
//   button shadow      QPalette::Dark        dark edge, bottom of the shade,
//                                            empty part of the progress bar
//   3D light           QPalette::Midlight    inner light edge (3D style)
//   3D dark shadow     QPalette::Shadow      outer dark edge (3D style)
//   highlight          QPalette::Highlight   filled part of the progress bar
//   window             QPalette::Base        progress text over the bar
#pragma once

#include <QColor>
#include <QPalette>

inline QColor BtnFaceColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Button);
}
inline QColor BtnTextColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::ButtonText);
}
inline QColor BtnHighlightColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Light);
}
inline QColor BtnShadowColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Dark);
}
inline QColor Light3DColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Midlight);
}
inline QColor DarkShadow3DColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Shadow);
}
inline QColor HighlightColour(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Highlight);
}
inline QColor WindowColour(const QPalette& p) { return p.color(QPalette::Active, QPalette::Base); }
