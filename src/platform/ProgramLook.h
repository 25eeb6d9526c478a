// SPDX-License-Identifier: MIT
// ProgramLook: the icon, logo, font and window frame that every Quibo window shares.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

class QLineEdit;
class QWidget;

namespace quibo {

// The name the icon theme knows the program's icon by (the application id),
// set once by the application before its first window: the platform layer
// does not know which application it serves.
void SetProgramIconName(const QString& name);

// The program's icon: the icon theme's one of SetProgramIconName, or else BundledIcon.
QIcon ProgramIcon();

// The icon drawn from the bundled logo at the usual icon sizes.
QIcon BundledIcon();

// Resource path of the logo picture (SVG).
QString LogoResource();

// Arial 8.25 pt; where Arial is missing, fontconfig's metric twin (Liberation Sans) stands in.
QFont ClassicFont(qreal pointSize = 8.25, bool bold = false);

enum class FrameKind { Window, ToolWindow };

// A fixed-size top-level window with a caption, the program's icon and no
// minimise or maximise button.
void SetUpWindow(QWidget* window, const QString& caption, FrameKind kind = FrameKind::Window);

// Masks what is typed into the box, each character shown as "*".
void MaskWithStars(QLineEdit* box);

}  // namespace quibo
