/*
 * A request paints at once and starts a single-shot quiet period. Requests during that period only
 * set pending_. When the period ends, it paints once and starts another, so a steady stream of
 * requests paints once per interval.
 */
#include "app/render_throttle.h"

namespace strovane {

RenderThrottle::RenderThrottle(std::chrono::milliseconds interval, std::function<void()> render, QObject* parent)
    : QObject(parent), render_(std::move(render)) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(interval);
  connect(&quiet_, &QTimer::timeout, this, &RenderThrottle::onQuietEnd);
}

void RenderThrottle::request() {
  if (quiet_.isActive()) {
    pending_ = true;
    return;
  }
  render_();
  quiet_.start();
}

void RenderThrottle::onQuietEnd() {
  if (!pending_)
    return;
  pending_ = false;
  render_();
  quiet_.start();
}

}  // namespace strovane

#include "moc_render_throttle.cpp"
