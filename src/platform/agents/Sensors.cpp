/*
 * Lays observation values out in a flat float buffer. A shape gives the number of values, a writer
 * maps grid or list positions onto a span of that length with bounds checks, and the value list
 * sensor buffers what it is given and writes it through such a writer.
 */
#include "platform/agents/Sensors.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tetrad::agents {

ObservationShape ObservationShape::Vector(int size, ObservationType type) {
    return {{size}, type};
}

ObservationShape ObservationShape::Visual(int height, int width, int channels,
                                          ObservationType type) {
    return {{height, width, channels}, type};
}

int ObservationShape::Size() const {
    int n = 1;
    for (int d : shape) {
        // A negative dimension counts as 0, and a shape without dimensions holds 0 values, not the
        // empty product 1.
        n *= std::max(d, 0);
    }
    return shape.empty() ? 0 : n;
}

ObservationWriter::ObservationWriter(std::span<float> values, const ObservationShape& spec)
    : values_(values), shape_(spec.shape) {
    if (static_cast<int>(values.size()) != spec.Size()) {
        throw std::invalid_argument("observation writer: " + std::to_string(values.size()) +
                                    " values for a spec of " + std::to_string(spec.Size()));
    }
}

void ObservationWriter::Set(int row, int column, int channel, float value) {
    if (shape_.size() != 3 || row < 0 || row >= shape_[0] || column < 0 || column >= shape_[1] ||
        channel < 0 || channel >= shape_[2]) {
        throw std::out_of_range("observation writer: (" + std::to_string(row) + ", " +
                                std::to_string(column) + ", " + std::to_string(channel) +
                                ") is outside the grid");
    }
    // In a 2×3×4 grid, (1, 2, 3) lands at (1 * 3 + 2) * 4 + 3 = 23, the last of 24 values.
    values_[(static_cast<size_t>(row) * shape_[1] + column) * shape_[2] + channel] = value;
}

void ObservationWriter::Set(int index, float value) {
    if (index < 0 || index >= static_cast<int>(values_.size())) {
        throw std::out_of_range("observation writer: index " + std::to_string(index) +
                                " is outside " + std::to_string(values_.size()) + " values");
    }
    values_[index] = value;
}

ValueListSensor::ValueListSensor(int size, std::string name) : size_(size), name_(std::move(name)) {
    values_.reserve(std::max(size, 0));
}

void ValueListSensor::AddObservation(float value) {
    // Counted even when the value is dropped, so that Added() shows the overflow: size 2 and 3
    // values leave 2 stored and 3 added.
    ++added_;
    if (static_cast<int>(values_.size()) < size_) {
        values_.push_back(value);
    }
}

void ValueListSensor::AddObservation(std::span<const float> values) {
    for (float v : values) {
        AddObservation(v);
    }
}

int ValueListSensor::Write(ObservationWriter& writer) {
    for (int i = 0; i < size_; ++i) {
        writer.Set(i, i < static_cast<int>(values_.size()) ? values_[i] : 0.0f);
    }
    return size_;
}

void ValueListSensor::Clear() {
    values_.clear();
    added_ = 0;
}

}  // namespace tetrad::agents
