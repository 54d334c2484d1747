#include "pipeline/solve/ContactSeriesFromKeypoints.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace quorvel {

std::vector<ContactSeries> ContactSeriesFromKeypoints(const Keypoints3D& keypoints) {
  std::vector<ContactSeries> series;
  for (std::size_t k = 0; k < keypoints.contact_sites.size(); ++k) {
    const ContactSite& site = keypoints.contact_sites[k];
    // Tracks pair with sites by index; a short list would otherwise be read past its end.
    if (k >= keypoints.contacts.size()) {
      throw std::runtime_error("contact site " + site.name + " has no contact track");
    }
    std::vector<double> weights = keypoints.contacts[k].probabilities;
    for (double& weight : weights) {
      if (std::isnan(weight)) weight = 0.0;
    }
    for (const std::uint64_t slot : site.keypoints) {
      series.push_back({static_cast<std::int64_t>(slot), weights});
    }
  }
  return series;
}

}  // namespace quorvel
