// Which detector the program uses.
#include "scoring/face_finder.h"

#include "scoring/haar_face_finder.h"

namespace scoring {

LoadedFaceFinder load_face_finder(const QString& cascade_path)
{
    return HaarFaceFinder::load(cascade_path);
}

} // namespace scoring
