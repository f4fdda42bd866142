// The 8-point forward transform of the portable member (dct.cpp) written once
// over lane operations, for the SIMD members: one register of 32-bit lanes
// per input point, as many lines at once as the register has lanes.
//
// Ops provides the vector type V and add, sub, halve (x + 1) >> 1 and
// mul_high<C> (floor(x * C / 65536) for a constant 0 <= C < 65536). Each
// member instantiates it with an Ops of its own file's anonymous namespace, so
// every instantiation stays inside the file that is built with its flags.
#pragma once

namespace tarnenc {

template <class Ops>
inline void fdct_points_lanes(const typename Ops::V x[8], typename Ops::V y[8], bool halve_y4) {
  using V = typename Ops::V;
  const V s07 = Ops::add(x[0], x[7]), s16 = Ops::add(x[1], x[6]);
  const V s25 = Ops::add(x[2], x[5]), s34 = Ops::add(x[3], x[4]);
  const V d07 = Ops::sub(x[0], x[7]), d16 = Ops::sub(x[1], x[6]);
  const V d25 = Ops::sub(x[2], x[5]), d34 = Ops::sub(x[3], x[4]);

  const V t10 = Ops::add(s07, s34), t13 = Ops::sub(s07, s34);
  const V t11 = Ops::add(s16, s25), t12 = Ops::sub(s16, s25);
  y[0] = Ops::add(t10, t11);
  const V y4 = Ops::sub(t10, t11);
  y[4] = halve_y4 ? Ops::halve(y4) : y4;
  const V z1 = Ops::template mul_high<46341>(Ops::add(t12, t13));  // cos(pi/4)
  y[2] = Ops::add(t13, z1);
  y[6] = Ops::sub(t13, z1);

  const V z3 = Ops::template mul_high<50160>(Ops::add(d25, d16));  // 2 cos(3pi/8)
  const V m = Ops::add(d07, Ops::template mul_high<5400>(d07));    // d07 / cos(pi/8)
  const V z11 = Ops::add(m, z3), z13 = Ops::sub(m, z3);
  const V p34 = Ops::add(d34, d25), p16 = Ops::add(d16, d07);
  const V z4 = Ops::add(p16, Ops::template mul_high<27146>(p34));  // tan(pi/8)
  const V z2 = Ops::sub(p34, Ops::template mul_high<27146>(p16));
  y[1] = Ops::add(z11, z4);
  y[7] = Ops::sub(z11, z4);
  y[5] = Ops::add(z13, z2);
  y[3] = Ops::sub(z13, z2);
}

}  // namespace tarnenc
