// Folding a 4:4:4 picture into a double-size 4:2:0 picture on the graphics
// card: one OpenGL 4.5 compute program on a surfaceless context (Mesa),
// standing in for the other platform's GPU kernels. Each luma sample of the
// w x h 'xf44' source fills the 2x2 block at twice its place of the
// 2w x 2h 'xf20' target; the chroma pairs are copied unchanged. Whole
// 16-bit words: nothing is converted or rounded.
//
// The context is taken by the calling thread for each fold and let go
// after it: one thread at a time may fold.
#pragma once

#include <memory>
#include <string>

#include "plattform/ergebnis.h"
#include "plattform/grafik.h"
#include "plattform/pixelpuffer.h"

namespace vx {

class Faltkarte {
public:
    // The context and the compiled program; the error says why not.
    static Ergebnis<std::unique_ptr<Faltkarte>> anlegen();
    ~Faltkarte();
    Faltkarte(const Faltkarte&) = delete;
    Faltkarte& operator=(const Faltkarte&) = delete;
    // The device's name (GL renderer).
    const std::string& name() const { return geraet_->name(); }
    // Folds `quelle` ('xf44', even size of at least 2x2) into `ziel` ('xf20'
    // of twice the size); the error text names what did not fit or failed.
    Status falten(const Pixelpuffer& quelle, Pixelpuffer& ziel);

private:
    Faltkarte() = default;
    std::unique_ptr<gl::Grafikgeraet> geraet_;
    gl::Programm programm_;
    gl::Textur quelle_y_, quelle_uv_, ziel_y_, ziel_uv_;
};

}  // namespace vx
