package com.mardlow.vuskSdkBase.jni;

/** The configuration object the native reads its 26 fields from, by name and type. */
public class FingerprintConfig {
  public int algo;
  public int preFilt;
  public boolean isHuffmanRequired;
  public boolean imageSkipForMatcher;
  public boolean fftAveragingReq;
  public int noofPreFilteringCoeff2Sided;
  public int noofPreFilteringCoeff3Sided;
  public int noofPreFilteringCoeff4Sided;
  public int noOfPreFiltHash;
  public int sampleRate;
  public int lengthOfFft;
  public int avgFftTarget;
  public int fftWindowHop;
  public float bandStartFreq;
  public float bandEndFreq;
  public float bandCount;
  public int noOfFramesInImage;
  public int imageHop;
  public int noOfTopCoeffs;
  public int noOfMinHashPerm;
  public int elementsPermutation;
  public int noOfLshKeys;
  public int clusterLength;
  public int clusterHop;
  public int pointsPerCluster;
  public short windowType;

  /**
   * A typical configuration of pipeline {@code algo} for 8 kHz audio: peaks
   * from 64 ms frames every 16 ms; wavelet images of 32 bands between 318 Hz
   * and 2 kHz over 128 frames of 256 ms every 8 ms, 100 min-hash lists,
   * 4-byte keys, 8 pre-filter values per image.
   */
  public static FingerprintConfig example(int algo) {
    FingerprintConfig c = new FingerprintConfig();
    c.algo = algo;
    c.sampleRate = 8000;
    c.windowType = 2;
    if (algo <= 1) {
      c.lengthOfFft = 512;
      c.fftWindowHop = 128;
      c.bandStartFreq = 300;
      c.bandEndFreq = 3000;
      c.noOfFramesInImage = 4;
      c.imageHop = 2;
      c.clusterLength = algo == 0 ? 32 : 16;
      c.clusterHop = algo == 0 ? 32 : 14;
      c.pointsPerCluster = 20;
      return c;
    }
    c.lengthOfFft = 2048;
    c.fftWindowHop = 64;
    c.bandStartFreq = 318;
    c.bandEndFreq = 2000;
    c.bandCount = 32;
    c.noOfFramesInImage = 128;
    c.imageHop = 32;
    c.noOfTopCoeffs = 200;
    c.noOfMinHashPerm = 100;
    c.elementsPermutation = 255;
    c.noOfLshKeys = 4;
    c.preFilt = 1;
    c.noOfPreFiltHash = 8;
    c.noofPreFilteringCoeff2Sided = 3;
    c.noofPreFilteringCoeff3Sided = 2;
    c.noofPreFilteringCoeff4Sided = 2;
    c.fftAveragingReq = algo == 3;
    c.avgFftTarget = c.lengthOfFft + 3 * c.fftWindowHop;
    return c;
  }
}
