// Owning wrappers of Little CMS objects, so that every path of a conversion closes what it
// opened. Shared by the components that call Little CMS themselves (the colour manager and the
// import's ICC conversions in raw-io), which link zavren::lcms privately; never included by a
// public header.
#pragma once

#include <lcms2.h>

#include <memory>
#include <type_traits>

namespace zavren::lcms {

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
struct CurveCloser {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};

using Profile = std::unique_ptr<std::remove_pointer_t<cmsHPROFILE>, ProfileCloser>;
using Transform = std::unique_ptr<std::remove_pointer_t<cmsHTRANSFORM>, TransformCloser>;
using Curve = std::unique_ptr<cmsToneCurve, CurveCloser>;

}  // namespace zavren::lcms
