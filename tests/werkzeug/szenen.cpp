/*
 * Draws test scenes with one shared set of fonts, loaded at the first call and kept.
 */
#include "tests/werkzeug/szenen.h"

namespace vx::test {

Oberflaeche& szenenschriften() {
    static Oberflaeche o = schriften_laden();
    return o;
}

Szenenbild szene_zeichnen(Szene& szene, uint64_t breite, uint64_t hoehe) {
    return vx::szene_zeichnen(szene, szenenschriften(), breite, hoehe);
}

}  // namespace vx::test
