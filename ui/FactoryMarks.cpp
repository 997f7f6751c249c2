/*
 * Turns the rows of FactoryDecay.inc into a new vector per call.
 */
#include "ui/FactoryMarks.h"

namespace tsui {

// An include without rows leaves empty braces, hence an empty vector.
std::vector<BandMark> classicFactoryMarks() {
    return {
#include "FactoryDecay.inc"
    };
}

}  // namespace tsui
