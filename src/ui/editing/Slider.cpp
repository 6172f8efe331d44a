/*
 * Paints a QSlider whose groove is filled with colour gradients chosen by setGrooveType. The part
 * left of the handle uses the filled gradients and the whole groove the plain ones. Types 0 to 7
 * give colour scales whose filled and plain gradients are the same. Type 8, set by the
 * constructor, gives a plain groove with a differently coloured filled part. A left press jumps
 * the value to the pointer, a right press emits mouseRightClick, a left double click sets 0, and
 * at either end the wheel is swallowed. paintEvent sets the gradients' stops from the groove's
 * current geometry on every paint.
 */
#include "ui/editing/Slider.h"

#include "ui/editing/EditingLook.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace {

using namespace EditingLook;

// The colour is matched against B58 darkened by darkerFactor; with QColor::darker, a larger factor
// gives a darker reference.
QColor sliderScaleEdge(const QColor& c, int darkerFactor)
{
    return display(match(c, baseColor(58).darker(darkerFactor)));
}

QColor sliderScaleBody(const QColor& c)
{
    return display(match(c, baseColor(7)), 128);
}

// A two-stop scale from the neutral groove to one colour (saturation and the
// colour channels).
void setOneSidedScale(QLinearGradient& edge, QLinearGradient& body, const QColor& c, int darkerFactor)
{
    edge.setColorAt(0, lightSlider());
    edge.setColorAt(1, sliderScaleEdge(c, darkerFactor));
    body.setColorAt(0, display(baseColor(7), 128));
    body.setColorAt(1, sliderScaleBody(c));
}

// A scale from one colour through the neutral groove to another (temperature
// and tint). The right end is matched to B58 itself, the left to a darker B58.
void setTwoSidedScale(QLinearGradient& edge, QLinearGradient& body, const QColor& left, int leftDarker,
                      const QColor& right)
{
    edge.setColorAt(0, sliderScaleEdge(left, leftDarker));
    edge.setColorAt(0.5, lightSlider());
    edge.setColorAt(1, display(match(right, baseColor(58))));
    body.setColorAt(0, sliderScaleBody(left));
    body.setColorAt(0.5, display(baseColor(7), 128));
    body.setColorAt(1, sliderScaleBody(right));
}

} // namespace

Slider::Slider(QWidget* parent)
    : QSlider(parent)
{
    // Type 8 is the default plain groove with a coloured filled part; callers switch to a colour
    // scale with setGrooveType.
    setGrooveType(8);
    // Repaint at once: a drag must show the filled groove under the pointer.
    connect(this, &QSlider::valueChanged, this, qOverload<>(&QWidget::repaint));
}

void Slider::setGrooveType(int type)
{
    // setColorAt adds stops, so both gradients are replaced first; otherwise stops of the previous
    // type would mix with the new ones.
    edgeGradient = QLinearGradient();
    bodyGradient = QLinearGradient();
    switch (type) {
    case 0:
        setTwoSidedScale(edgeGradient, bodyGradient, QColor(80, 90, 240), 120, QColor(200, 150, 0));
        break;
    case 1:
        setTwoSidedScale(edgeGradient, bodyGradient, QColor(20, 140, 20), 135, QColor(140, 40, 140));
        break;
    case 2:
        setOneSidedScale(edgeGradient, bodyGradient, QColor(20, 130, 240), 115);
        break;
    case 3:
        setOneSidedScale(edgeGradient, bodyGradient, QColor(130, 10, 240), 115);
        break;
    case 4: {
        // Seven hues 60 apart sit at stops k/6 (0, 1/6, ..., 1); the last is 359 because
        // QColor::fromHsv takes hues 0 to 359 only.
        const int hues[7] = {0, 60, 120, 180, 240, 300, 359};
        for (int k = 0; k < 7; ++k) {
            const QColor c = QColor::fromHsv(hues[k], 185, 100);
            edgeGradient.setColorAt(k / 6.0, sliderScaleEdge(c, 120));
            bodyGradient.setColorAt(k / 6.0, sliderScaleBody(c));
        }
        break;
    }
    case 5:
        setOneSidedScale(edgeGradient, bodyGradient, QColor(240, 40, 40), 140);
        break;
    case 6:
        setOneSidedScale(edgeGradient, bodyGradient, QColor(20, 200, 20), 135);
        break;
    case 7:
        setOneSidedScale(edgeGradient, bodyGradient, QColor(80, 90, 240), 110);
        break;
    case 8:
        edgeGradient.setColorAt(0, slider());
        edgeGradient.setColorAt(1, slider());
        bodyGradient.setColorAt(0, display(match(baseColor(57), baseColor(7)), 128));
        bodyGradient.setColorAt(1, display(match(baseColor(57), baseColor(7)), 128));
        filledEdgeGradient = QLinearGradient();
        filledEdgeGradient.setColorAt(0, coloredSlider());
        filledEdgeGradient.setColorAt(1, coloredSlider());
        filledBodyGradient = QLinearGradient();
        filledBodyGradient.setColorAt(0, display(match(baseColor(59), baseColor(7)), 128));
        filledBodyGradient.setColorAt(1, display(match(baseColor(59), baseColor(7)), 128));
        // Returns early so the distinct filled gradients set above are not overwritten by the copy
        // at the end.
        update();
        return;
    // An unknown type sets no stops on either gradient, and the empty ones are then copied to the
    // filled pair.
    default:
        break;
    }
    // The colour scales look the same on both sides of the handle.
    filledEdgeGradient = edgeGradient;
    filledBodyGradient = bodyGradient;
    update();
}

void Slider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // QSlider sets the value absolutely for a press whose button is in the
        // style's absolute-set buttons; a press of no button always is.
        QMouseEvent jump(QEvent::MouseButtonPress, event->localPos(), event->windowPos(), event->screenPos(),
                         Qt::NoButton, Qt::NoButton, event->modifiers());
        QSlider::mousePressEvent(&jump);
    } else if (event->button() == Qt::RightButton) {
        emit mouseRightClick();
    }
    QSlider::mouseMoveEvent(event);
}

void Slider::mouseReleaseEvent(QMouseEvent* event)
{
    // Hiding and showing again drops the hover state the drag left behind.
    hide();
    show();
    // Focus goes to the slider after each click, so keys reach it and the focus ring can be drawn.
    setFocus(Qt::OtherFocusReason);
    QSlider::mouseReleaseEvent(event);
}

void Slider::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mouseDoubleClickEvent(event);
        return;
    }
    // The double click is accepted without calling the base, and the value goes to 0, which
    // QAbstractSlider clamps into the range.
    event->accept();
    setValue(0);
    hide();
    show();
    setFocus(Qt::OtherFocusReason);
}

void Slider::wheelEvent(QWheelEvent* event)
{
    // The vertical delta is preferred; the horizontal one is used only when the vertical is zero.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    // Example: at the maximum, a delta of +120 falls through to be swallowed, while -120 still
    // moves the value.
    if ((delta < 0 && value() > minimum()) || (delta > 0 && value() < maximum())) {
        QAbstractSlider::wheelEvent(event);
        return;
    }
    // At an end the wheel is swallowed: passed on, it would reach the row,
    // which hands wheels back to the slider.
    event->accept();
}

void Slider::paintEvent(QPaintEvent*)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Ticks are switched off so the groove and handle rectangles are computed as for a slider
    // without ticks.
    opt.tickPosition = QSlider::NoTicks;
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);

    // r is the groove inset by one pixel at the left, top and right, with its bottom kept.
    const QRect r = groove.adjusted(1, 1, -1, 0);
    const int span = maximum() - minimum();
    // Example: minimum 0, maximum 100, value 50, groove 200 wide, handle 20 wide: filledRight =
    // r.left() - 1 + 50 * 190 / 100 = r.left() + 94, with integer division truncating; a zero span
    // skips the division and fills nothing.
    const int filledRight = span > 0 ? r.left() - 1 + (value() - minimum()) * (groove.width() - handle.width() / 2) / span
                                     : r.left() - 1;
    const QRect filled(QPoint(1, r.top()), QPoint(filledRight, r.bottom()));

    // The stops span r horizontally and are reset on every paint, because the groove's geometry
    // changes with the widget's size.
    for (QLinearGradient* g : {&edgeGradient, &bodyGradient, &filledEdgeGradient, &filledBodyGradient}) {
        g->setStart(r.left(), r.top());
        g->setFinalStop(r.right(), r.top());
    }

    QPainter p(this);
    // The border is painted one pixel taller than the groove, then the edge gradient over r, then
    // the body one pixel lower, so only the top row of r shows the edge colour.
    p.fillRect(groove.adjusted(0, 0, 0, 1), sliderBorder());
    p.fillRect(r, edgeGradient);
    p.fillRect(r.adjusted(0, 1, 0, 0), bodyGradient);
    // At the minimum, with a groove starting at x 0, r.left() is 1, so filledRight is 0 and the
    // filled width 0, and nothing is painted.
    if (filled.width() > 0) {
        p.fillRect(filled, filledEdgeGradient);
        p.fillRect(filled.adjusted(0, 1, 0, 0), filledBodyGradient);
    }

    // The style draws only the handle; the groove was painted by hand above.
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);

    // The focus ring is drawn only while the slider has focus and the pointer is not over the
    // handle, as four 2-pixel strips inside the handle's outermost pixel.
    if (hasFocus() && !handle.contains(mapFromGlobal(QCursor::pos()))) {
        QLinearGradient ring(0, handle.top() + 1, 0, handle.bottom() - 1);
        ring.setColorAt(0, lightHoverSliderButton());
        ring.setColorAt(1, darkHoverSliderButton());
        const QBrush brush(ring);
        p.fillRect(QRect(handle.left() + 1, handle.top() + 1, handle.width() - 2, 2), brush);
        p.fillRect(QRect(handle.left() + 1, handle.bottom() - 2, handle.width() - 2, 2), brush);
        p.fillRect(QRect(handle.left() + 1, handle.top() + 1, 2, handle.height() - 2), brush);
        p.fillRect(QRect(handle.right() - 2, handle.top() + 1, 2, handle.height() - 2), brush);
    }
}
