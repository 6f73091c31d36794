// The classical peers of the bench (bench/peers.h): each turns the low
// depth into a dense frame of the colour size, filtered with the colour as
// the guide and not the other way round. Their scores and times are only
// worth comparing if every peer gets the same inputs in the same roles.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "peers.h"

namespace {

// A flat depth under a colour frame of two very different halves: every
// peer must keep the depth everywhere (within its rounding). A peer that
// filtered the colour instead, or lost the frame's size, shows.
TEST(Peers, FlatDepthStaysFlatUnderAnyColour)
{
    const int factor = 4, width = 96, height = 48, depth = 77;
    cv::Mat color(height, width, CV_8UC3, cv::Scalar(10, 20, 30));
    color(cv::Rect(width / 2, 0, width / 2, height)).setTo(cv::Scalar(240, 230, 220));
    const cv::Mat low(height / factor, width / factor, CV_8UC1, cv::Scalar(depth));

    const peers::Settings settings{factor, 2, 10, 2};
    const peers::Input input = peers::prepareInput(color, low, settings);
    for (peers::Peer peer : peers::allPeers()) {
        SCOPED_TRACE(peers::peerName(peer));
        const cv::Mat out = peers::runPeer(peer, input, settings);
        ASSERT_EQ(out.type(), CV_8UC1);
        ASSERT_EQ(out.size(), color.size());
        double lowest, highest;
        cv::minMaxLoc(out, &lowest, &highest);
        EXPECT_GE(lowest, depth - 1);
        EXPECT_LE(highest, depth + 1);
        peers::Peer named;
        ASSERT_TRUE(peers::peerByName(peers::peerName(peer), &named));
        EXPECT_EQ(named, peer);
    }
}

}  // namespace
