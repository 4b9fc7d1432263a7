#pragma once
// Observations: what an agent presents to its policy at a decision. A vector observation is a
// flat list of floats the agent adds itself; a sensor writes a grid (height × width × channels).
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tetrad::agents {

enum class ObservationType { Default, GoalSignal };

struct ObservationShape {
    std::vector<int> shape;  // {size} for a vector, {height, width, channels} for a grid
    ObservationType type = ObservationType::Default;

    static ObservationShape Vector(int size, ObservationType type = ObservationType::Default);
    static ObservationShape Visual(int height, int width, int channels,
                                   ObservationType type = ObservationType::Default);
    int Size() const;  // values in one observation
};

enum class CompressionType { None, Png };

// Writes one sensor's values into its part of the agent's observation.
class ObservationWriter {
  public:
    ObservationWriter(std::span<float> values, const ObservationShape& spec);
    // Grid sensors: row, column, channel (stored row-major, channels innermost).
    void Set(int row, int column, int channel, float value);
    // Vector sensors: position in the flat list.
    void Set(int index, float value);
    int Size() const { return static_cast<int>(values_.size()); }

  private:
    std::span<float> values_;
    std::vector<int> shape_;
};

class Sensor {
  public:
    virtual ~Sensor() = default;
    virtual ObservationShape GetObservationShape() const = 0;
    // Writes the current observation; returns the number of values written.
    virtual int Write(ObservationWriter& writer) = 0;
    virtual std::vector<unsigned char> GetCompressedObservation() { return {}; }
    virtual CompressionType GetCompressionType() const { return CompressionType::None; }
    virtual std::string GetName() const = 0;
    virtual void Update() {}  // once before each write
    virtual void Reset() {}   // at the start of every episode
};

// The agent's own vector observation, filled by its WriteObservation callback.
class ValueListSensor : public Sensor {
  public:
    explicit ValueListSensor(int size, std::string name = "ValueListSensor");
    void AddObservation(float value);
    void AddObservation(std::span<const float> values);
    void AddObservation(bool value) { AddObservation(value ? 1.0f : 0.0f); }
    void AddObservation(int value) { AddObservation(static_cast<float>(value)); }

    ObservationShape GetObservationShape() const override {
        return ObservationShape::Vector(size_);
    }
    // Missing values are written as 0; values beyond the size were dropped when added.
    int Write(ObservationWriter& writer) override;
    std::string GetName() const override { return name_; }
    void Reset() override { values_.clear(); }

    int Added() const { return added_; }  // values offered since the last reset, kept or not
    void Clear();

  private:
    int size_;
    std::string name_;
    std::vector<float> values_;
    int added_ = 0;
};

// Creates sensors for an agent, the way a component on the agent's object would.
class SensorComponent {
  public:
    virtual ~SensorComponent() = default;
    virtual std::vector<std::shared_ptr<Sensor>> CreateSensors() = 0;
    // The framework is done with the sensors it was given.
    virtual void Dispose() {}
};

}  // namespace tetrad::agents
