import QtQuick

// A spring described by its response (seconds per oscillation) and damping fraction.
// SpringAnimation integrates in 16 ms steps: v += spring·Δ − damping·v, x += v·0.016,
// so the stiffness (2π/response)² and the damping coefficient 4π·fraction/response
// are scaled by that step.
SpringAnimation {
    property real response: 0.25
    property real dampingFraction: 0.7

    spring: 0.016 * Math.pow(2 * Math.PI / response, 2)
    damping: 0.016 * 4 * Math.PI * dampingFraction / response
    epsilon: 0.0005
}
