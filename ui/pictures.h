// The program's own pictures, drawn in code: the ten 16 x 16 tree pictures, the 380 x 398
// splash picture shown in the preview before the first texture, and the program's icon.
#pragma once
#include <QIcon>
#include <QImage>

namespace quillon {

// Tree picture 0..9 (ePicture in app/object_tree.h).
QImage TreePicture(int index);
QIcon TreeIcon(int index);
QImage SplashPicture();
QIcon ProgramIcon();

}  // namespace quillon
