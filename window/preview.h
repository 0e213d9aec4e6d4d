// Reading a photo for the preview.
#pragma once

class QPixmap;
class QString;

// The photo at `path`, turned upright as its EXIF orientation says (as the face detector saw
// it); an empty pixmap when the file cannot be read.
QPixmap load_upright_pixmap(const QString& path);
