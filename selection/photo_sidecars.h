// Telling an editor's sidecar from a stray file: "photo.jpg.xmp" beside "photo.jpg" (darktable,
// digiKam) and "photo.xmp" beside "photo.jpg" (Lightroom, Capture One) belong to the photo.
#pragma once

#include <QSet>
#include <QString>

// Whether `name`, an entry of a folder whose entries are `siblings`, is the XMP sidecar of
// another entry there under either naming.
bool is_sidecar_of_a_sibling(const QString& name, const QSet<QString>& siblings);
