// The program's icon, drawn in code so that no image plug-in is needed.
#pragma once

#include <QIcon>
#include <QImage>

namespace jorvip {

// A globe with a location pin on a blue tile, `size` pixels square.
QImage DrawProgramIcon(int size);
QIcon ProgramIcon();

// Pictures of the buttons 查询, 解压 and 退出; the disabled image is derived.
enum class ButtonGlyph { Query, Export, Quit };
QImage DrawButtonGlyph(ButtonGlyph glyph, int size);
QIcon ButtonPicture(ButtonGlyph glyph);

}  // namespace jorvip
