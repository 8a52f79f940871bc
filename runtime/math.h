// Math in degrees and the random generator (32-bit ISAAC with a 256-word state).
#pragma once

#include <cstdint>

double SinDeg(double x);
double CosDeg(double x);
double TanDeg(double x);
double Atan2Deg(double y, double x);
double ASinDeg(double x);
double ACosDeg(double x);
double SquareRoot(double x);
double Power(double x, double y);
double IntegerRemainder(double a, double b);
double FloatRemainder(double a, double b);
double AbsoluteValue(double x);
double RectOverlap(double x1, double y1, double w1, double h1, double x2, double y2, double w2,
                   double h2);

struct RandomStateType {
    uint32_t counter;
    uint32_t results[256];
    uint32_t memory[256];
    uint32_t a, b, c;
};
extern RandomStateType RandomState;

double RandomInteger(double n);      // 0 .. n inclusive
uint32_t RandomSeed(uint32_t seed);  // returns the first result word
uint32_t RandomRefill();             // one ISAAC round; returns results[0]
