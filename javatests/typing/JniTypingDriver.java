package typing;

import com.google.protobuf.InvalidProtocolBufferException;
import com.quorrel.android.keyboard.client.velmo5.Decoder;
import com.quorrel.android.keyboard.client.velmo5.JniUtil;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import keyboard.decoder.KeyboardDecoder.ClientDiff;
import keyboard.decoder.KeyboardDecoder.DecodedCandidate;
import keyboard.decoder.KeyboardDecoder.DecoderRequestMetadata;
import keyboard.decoder.KeyboardDecoder.GetInputContextRequest;
import keyboard.decoder.KeyboardDecoder.GetInputContextResponse;
import keyboard.decoder.KeyboardDecoder.KeyPressRequest;
import keyboard.decoder.KeyboardDecoder.KeyPressResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderParams;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderRequest;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardRuntimeParams;
import keyboard.decoder.KeyboardDecoder.LanguageModelDescriptor;
import keyboard.decoder.KeyboardDecoder.LanguageModelType;
import keyboard.decoder.KeyboardDecoder.ParseInputContextRequest;
import keyboard.decoder.KeyboardDecoder.ParseInputContextResponse;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;

/**
 * Types simulated touches into libvelmodecoder through its natives, in the
 * order a keyboard application calls them: the decoder created for the
 * languages, the layout and runtime parameters set, the models loaded, the
 * field's text parsed; then per tap one key press followed by a decode
 * request, a gesture as one decode request, and after the word's space one
 * decode request without touches for the next words. Every decode request is
 * timed.
 *
 * <p>Candidates are read from the responses' client diffs, which carry the
 * suggestions only when they change (so a list lives on, as in the
 * application's strip, until a diff replaces it): the one a space would
 * commit (the autocorrection) first, then the strip's others in their order,
 * each without the zero-width space that marks a completion. The typing
 * evaluation's row through the natives reads them the same way.
 *
 * <p>The natives keep one process-wide decoder: one driver per JVM.
 */
public final class JniTypingDriver {
  private static final String COMPLETION_MARK = "\u200B";

  private long order;
  private int version;
  private final List<String> candidates = new ArrayList<>();
  private String autocorrection;
  private final List<Long> decodeNanos = new ArrayList<>();

  /** Registers the natives; answers the JNI version the library asks for. */
  public static int init(String crashDirectory) {
    return JniUtil.init(crashDirectory.getBytes(StandardCharsets.UTF_8));
  }

  /**
   * A Latin-script language as a keyboard application describes it: words
   * apart by spaces, the space and punctuation standing alone, sentences
   * ending in . ! or ?.
   */
  public static KeyboardLanguageParams language(String code, String region) {
    KeyboardLanguageParams.Builder params =
        KeyboardLanguageParams.newBuilder()
            .setLanguageCode(code)
            .setRegion(region)
            .setSpaceDelimited(true)
            .setSpaceBeforeCharacters("(\"\u00BF\u00A1")
            .setSpaceAfterCharacters(".,!?:;)\"%")
            .setStandaloneCharacters(".,!?:;()\"-'%@#&*/ ")
            .setSentenceEndCharacters(".!?");
    if (code.equals("de")) {
      params.setLanguageLetters("\u00E4\u00F6\u00FC\u00DF");
    }
    return params.build();
  }

  /**
   * A new decoder for these languages, over the serialized layout, with
   * context tracking, autocorrection and next words on and learning off
   * (every word is decoded by the same models, whatever was typed before it).
   */
  public void createDecoder(byte[] layout, KeyboardLanguageParams... languages) {
    KeyboardDecoderParams.Builder params = KeyboardDecoderParams.newBuilder();
    for (KeyboardLanguageParams language : languages) {
      params.addLanguageParams(language);
    }
    Decoder.createOrResetDecoderNative(params.build().toByteArray());
    Decoder.setKeyboardLayoutNative(layout);
    Decoder.setRuntimeParamsNative(
        KeyboardRuntimeParams.newBuilder()
            .setTrackInputContext(true)
            .setMaxContextLength(200)
            .setMaxHistoryDepth(20)
            .setLearningEnabled(false)
            .setEnableAutocorrection(true)
            .setEnableNextWordPrediction(true)
            .build()
            .toByteArray());
    order = 0;
    version = 0;
    candidates.clear();
    autocorrection = null;
  }

  /** The main model of a locale: a model folder, a packed file or its ".dict" copy. */
  public static byte[] mainModel(String path, String locale) {
    return LanguageModelDescriptor.newBuilder()
        .setType(LanguageModelType.MAIN)
        .setLocale(locale)
        .setFilePath(path)
        .build()
        .toByteArray();
  }

  public boolean loadModel(String path, String locale) {
    return Decoder.loadLanguageModelNative(mainModel(path, locale));
  }

  /** The spatial model's version text; empty without a decoder. */
  public static String spatialModelVersion() {
    return new String(Decoder.getSpatialModelVersionNative(), StandardCharsets.UTF_8);
  }

  private DecoderRequestMetadata nextMetadata() {
    return DecoderRequestMetadata.newBuilder()
        .setRequestOrder(++order)
        .setDecoderContextVersion(version)
        .build();
  }

  private void apply(ClientDiff diff) {
    if (diff.getInputContextVersion() > 0) {
      version = diff.getInputContextVersion();
    }
    if (!diff.hasSuggestionDiff()) {
      return;
    }
    candidates.clear();
    autocorrection = null;
    for (DecodedCandidate candidate : diff.getSuggestionDiff().getCandidatesList()) {
      if (candidate.getIsAutocorrection()) {
        autocorrection = candidate.getText().replace(COMPLETION_MARK, "");
      }
    }
    if (autocorrection != null) {
      candidates.add(autocorrection);
    }
    for (DecodedCandidate candidate : diff.getSuggestionDiff().getCandidatesList()) {
      if (!candidate.getIsAutocorrection()) {
        candidates.add(candidate.getText().replace(COMPLETION_MARK, ""));
      }
    }
  }

  /** Starts typing into a field holding this text before the cursor. */
  public void startField(String textBeforeCursor) throws InvalidProtocolBufferException {
    // A new field starts with an empty strip: a sample whose decodes bring
    // no suggestions must not answer with the previous sample's.
    candidates.clear();
    autocorrection = null;
    ParseInputContextResponse parsed =
        ParseInputContextResponse.parseFrom(
            Decoder.parseInputContextNative(
                ParseInputContextRequest.newBuilder()
                    .setTextBeforeCursor(textBeforeCursor)
                    .setMetadata(nextMetadata())
                    .build()
                    .toByteArray()));
    if (parsed.getInputContextVersion() > 0) {
      version = parsed.getInputContextVersion();
    }
  }

  private List<String> decode(KeyboardDecoderRequest.Builder request)
      throws InvalidProtocolBufferException {
    byte[] bytes = request.setNumCandidates(10).setMetadata(nextMetadata()).build().toByteArray();
    long begin = System.nanoTime();
    byte[] answer = Decoder.decodeNative(bytes);
    decodeNanos.add(System.nanoTime() - begin);
    apply(KeyboardDecoderResponse.parseFrom(answer).getClientDiff());
    return candidates();
  }

  /** One key press of this touch point (its DOWN). */
  public void press(TouchPoint point) throws InvalidProtocolBufferException {
    KeyPressResponse pressed =
        KeyPressResponse.parseFrom(
            Decoder.onKeyPressNative(
                KeyPressRequest.newBuilder()
                    .setTouchData(TouchData.newBuilder().addTouchPoints(point))
                    .setMetadata(nextMetadata())
                    .build()
                    .toByteArray()));
    apply(pressed.getClientDiff());
  }

  /** A key press without a position, as for the space bar. */
  public void pressKey(int code) throws InvalidProtocolBufferException {
    press(TouchPoint.newBuilder().setAction(TouchAction.DOWN).setKeyCode(code).build());
  }

  /**
   * Types a word's touches: a tap sequence one key press and one decode
   * request per tap, a gesture trace as one decode request. Answers the last
   * decode's candidates.
   */
  public List<String> type(TouchData touches) throws InvalidProtocolBufferException {
    if (touches.getIsGesture()) {
      return decode(KeyboardDecoderRequest.newBuilder().setTouchData(touches));
    }
    for (TouchPoint point : touches.getTouchPointsList()) {
      if (point.getAction() == TouchAction.DOWN) {
        tap(point);
      }
    }
    return candidates();
  }

  /** One tap: the key press of its DOWN point, then a decode request. */
  public List<String> tap(TouchPoint down) throws InvalidProtocolBufferException {
    press(down);
    return decodeWithoutTouches();
  }

  /**
   * A decode request without touches: the candidates of what key presses
   * composed; in an empty composing region, the next words.
   */
  public List<String> decodeWithoutTouches() throws InvalidProtocolBufferException {
    return decode(KeyboardDecoderRequest.newBuilder());
  }

  /** A decode request without touches: after a space, the next words. */
  public List<String> nextWords() throws InvalidProtocolBufferException {
    return decodeWithoutTouches();
  }

  /** The candidates of the last response that carried suggestions. */
  public List<String> candidates() {
    return Collections.unmodifiableList(new ArrayList<>(candidates));
  }

  /** The candidate a space would commit now, or null. */
  public String autocorrection() {
    return autocorrection;
  }

  /** The field's text as the library keeps it. */
  public static String fieldText() throws InvalidProtocolBufferException {
    StringBuilder text = new StringBuilder();
    for (TextSpan span :
        GetInputContextResponse.parseFrom(
                Decoder.getInputContextNative(
                    GetInputContextRequest.getDefaultInstance().toByteArray()))
            .getInputContext()
            .getSpansList()) {
      text.append(span.getText());
    }
    return text.toString();
  }

  /** Nanoseconds of every decode request so far, in order. */
  public List<Long> decodeNanos() {
    return Collections.unmodifiableList(decodeNanos);
  }
}
